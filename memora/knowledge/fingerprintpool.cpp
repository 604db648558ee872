// CFingerprintPool: the walk's fingerprints on an ordered work queue.
#include "memora/knowledge/fingerprintpool.h"

namespace {

// Runs on the workers, each call with its own object. An unreadable file gives an invalid
// fingerprint, so it still fills its place in the order.
CFileFingerprint FingerprintOf(const std::string& strPath) {
    CFileFingerprint fp;
    fp.ComputeFromPath(strPath.c_str());
    return fp;
}

} // namespace

CFingerprintPool::CFingerprintPool(int nWorkers)
    : m_queue(kFingerprintThread, nWorkers, FingerprintOf) {}
