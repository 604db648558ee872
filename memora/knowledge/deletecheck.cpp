// The checks before a deletion: a stat of both files, then the byte
// comparison or the knowledge lookup the list rested on.
#include "memora/knowledge/deletecheck.h"

#include <filesystem>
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

// Whether a record's stored name is one of the files removed so far; the
// listed names come from walks and are already in their plain form.
bool WasRemoved(const std::set<std::string>& removed, const std::string& name) {
    return !removed.empty() &&
           (removed.count(name) > 0 ||
            removed.count(std::filesystem::path(name).lexically_normal().string()) > 0);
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

EDeleteCheck CheckKnownBeforeDelete(CKnowledgeBase& base, const std::string& path,
                                    const std::set<std::string>& removed) {
    struct stat st;
    const int32_t nSize = StatRegular(path, st) ? FingerprintSize(st.st_size) : 0;
    bool bKnown = false;
    bool bThroughRemoved = false;
    const bool bElsewhere =
        base.FindContent(path.c_str(), nSize, [&](const CFileFingerprint& record) {
            bKnown = true;
            if (IsSameFile(record.GetName(), path))
                return false;
            if (WasRemoved(removed, record.GetName())) {
                bThroughRemoved = true;
                return false;
            }
            return true;
        });
    if (bElsewhere)
        return EDeleteCheck::Deletable;
    if (bThroughRemoved)
        return EDeleteCheck::KnownOnlyThroughRemoved;
    return bKnown ? EDeleteCheck::KnownOnlyAsItself : EDeleteCheck::NotKnown;
}
