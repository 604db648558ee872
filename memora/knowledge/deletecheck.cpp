// The checks before a deletion: a stat of both files, then the byte
// comparison or the knowledge lookup the list rested on.
#include "memora/knowledge/deletecheck.h"

#include <limits>
#include <sys/stat.h>

#include "memora/knowledge/filecompare.h"
#include "memora/knowledge/knowledgebase.h"

namespace {

bool StatRegular(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The length as a fingerprint holds it; 0 (never matched) from 2 GiB on.
int32_t FingerprintSize(off_t nLength) {
    return nLength > std::numeric_limits<int32_t>::max() ? 0 : int32_t(nLength);
}

} // namespace

EDeleteCheck CheckPairBeforeDelete(const std::string& path, const std::string& partner) {
    struct stat stPartner, stPath;
    if (!StatRegular(partner, stPartner))
        return EDeleteCheck::PartnerGone;
    if (IsSameFile(path, partner))
        return EDeleteCheck::PartnerSameFile;
    // FilesEqual reads the first file's length only; a partner that grew
    // would still compare equal.
    if (!StatRegular(path, stPath) || stPath.st_size != stPartner.st_size ||
        !FilesEqual(path, partner))
        return EDeleteCheck::PartnerDiffers;
    return EDeleteCheck::Deletable;
}

EDeleteCheck CheckKnownBeforeDelete(CKnowledgeBase& base, const std::string& path) {
    struct stat st;
    const int32_t nSize = StatRegular(path, st) ? FingerprintSize(st.st_size) : 0;
    bool bKnown = false;
    const bool bElsewhere =
        base.FindContent(path.c_str(), nSize, [&](const CFileFingerprint& record) {
            bKnown = true;
            return !IsSameFile(record.GetName(), path);
        });
    if (bElsewhere)
        return EDeleteCheck::Deletable;
    return bKnown ? EDeleteCheck::KnownOnlyAsItself : EDeleteCheck::NotKnown;
}
