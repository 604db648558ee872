// CContentDigest: SHA-256 through OpenSSL's EVP interface. The digest
// method is fetched once for the process; each digest has a context of
// its own, so digests of different files may run on different threads.
// The method is fetched explicitly: the built-in one would make every
// start of a digest look the method up again under the library's global
// lock, on which the threads of a walk would then queue.
#include "memora/knowledge/contentdigest.h"

#include <openssl/evp.h>

namespace {

const EVP_MD* Sha256() {
    static const EVP_MD* pMethod = [] {
        const EVP_MD* pFetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
        return pFetched ? pFetched : EVP_sha256();
    }();
    return pMethod;
}

} // namespace

CContentDigest::CContentDigest() : m_pContext(EVP_MD_CTX_new()), m_bFailed(false) {
    if (m_pContext && EVP_DigestInit_ex(m_pContext, Sha256(), nullptr) != 1)
        m_bFailed = true;
    if (!m_pContext)
        m_bFailed = true;
}

CContentDigest::~CContentDigest() {
    EVP_MD_CTX_free(m_pContext);
}

void CContentDigest::Update(const void* pBuffer, size_t nLength) {
    if (m_bFailed || nLength == 0)
        return;
    if (EVP_DigestUpdate(m_pContext, pBuffer, nLength) != 1)
        m_bFailed = true;
}

bool CContentDigest::Finish(uint8_t* pOut) {
    if (m_bFailed)
        return false;
    m_bFailed = true; // a context gives one digest
    unsigned char byDigest[EVP_MAX_MD_SIZE];
    unsigned int nLength = 0;
    if (EVP_DigestFinal_ex(m_pContext, byDigest, &nLength) != 1 || nLength != DigestBytes)
        return false;
    for (unsigned int i = 0; i < nLength; ++i)
        pOut[i] = byDigest[i];
    return true;
}
