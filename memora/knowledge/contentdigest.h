// CContentDigest: the SHA-256 digest of a file's whole content.
//
// The fingerprint reads a file in order, block after block; each piece it
// reads is handed to Update, so the digest costs no read of its own. A piece
// that could not be read (Fail) spoils the digest: Finish then gives
// nothing, and a record without a digest is never taken for the content of
// a file that read badly. Computed through OpenSSL's libcrypto. It knows
// nothing of files or of the database.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

class CContentDigest {
public:
    enum { DigestBytes = 32 }; // SHA-256

    CContentDigest();
    ~CContentDigest();
    CContentDigest(const CContentDigest&) = delete;
    CContentDigest& operator=(const CContentDigest&) = delete;

    // Adds the next nLength bytes of the content.
    void Update(const void* pBuffer, size_t nLength);
    // A part of the content could not be read: the digest is lost.
    void Fail() { m_bFailed = true; }
    // Writes the DigestBytes of the digest to pOut and ends the digest.
    // False (pOut untouched) after Fail, after an engine failure, or when
    // called twice.
    bool Finish(uint8_t* pOut);

private:
    evp_md_ctx_st* m_pContext; // the engine's state, null when it could not start
    bool m_bFailed;            // a piece is missing, or Finish ran already
};
