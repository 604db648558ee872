// A scratch folder for the engine tests, made fresh under $TMPDIR and
// removed with everything in it afterwards, plus a counting and failing
// table of file operations.
#pragma once

#include "memora/knowledge/fileops.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

class CScratchDir {
public:
    CScratchDir() {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string strTemplate =
            std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/engine-XXXXXX";
        m_strRoot = mkdtemp(strTemplate.data()) ? strTemplate : std::string();
    }
    ~CScratchDir() {
        std::error_code ec;
        std::filesystem::permissions(m_strRoot, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_strRoot, ec);
    }
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    const std::string& Root() const { return m_strRoot; }
    std::string Path(const std::string& strRel) const { return m_strRoot + "/" + strRel; }

    std::string File(const std::string& strRel, const std::string& strContent) const {
        std::filesystem::create_directories(std::filesystem::path(Path(strRel)).parent_path());
        std::ofstream(Path(strRel), std::ios::binary) << strContent;
        return Path(strRel);
    }
    // A file of nSize bytes, all holes except the given bytes.
    std::string Sparse(const std::string& strRel, int64_t nSize,
                       const std::vector<std::pair<int64_t, uint8_t>>& bytes = {}) const {
        int hFile = ::open(Path(strRel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (hFile >= 0) {
            if (::ftruncate(hFile, nSize) != 0)
                nSize = -1;
            for (const auto& [nPos, byValue] : bytes)
                if (::pwrite(hFile, &byValue, 1, nPos) != 1)
                    nSize = -1;
            ::close(hFile);
        }
        return Path(strRel);
    }
    static std::string Read(const std::string& strPath) {
        std::ifstream in(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_strRoot; // the scratch folder
};

// Bytes whose values differ from their neighbours, reproducible by size.
inline std::string PatternBytes(size_t nSize, unsigned nSeed = 1) {
    std::string strOut(nSize, '\0');
    uint32_t x = 2463534242u ^ nSeed;
    for (size_t i = 0; i < nSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        strOut[i] = char(x & 0xFF);
    }
    return strOut;
}

// A table of file operations that records what the engine does and fails
// what a test asks it to. Installed for the lifetime of the object.
class CRecordingOps {
public:
    struct CRead {
        int64_t nOffset; // where the read started
        int64_t nCount;  // bytes asked for
    };

    CRecordingOps() {
        s_pThis = this;
        m_ops = DefaultFileOps();
        m_ops.open = [](const char* p) {
            return s_pThis->m_bFailOpen ? -1 : DefaultFileOps().open(p);
        };
        m_ops.seek = [](int h, int64_t nPos) {
            if (s_pThis->m_nSeekToMiss == nPos)
                nPos += 1; // lands one byte off
            return DefaultFileOps().seek(h, nPos);
        };
        m_ops.read = [](int h, void* pBuf, size_t n) -> int64_t {
            int64_t nOffset = DefaultFileOps().tell(h);
            s_pThis->m_reads.push_back({nOffset, int64_t(n)});
            if (s_pThis->m_nFailReadAt >= nOffset && s_pThis->m_nFailReadAt < nOffset + int64_t(n))
                return -1;
            return DefaultFileOps().read(h, pBuf, n);
        };
        m_ops.allocate = [](size_t n) -> void* {
            s_pThis->m_requests.push_back(n);
            return s_pThis->m_bFailAllocate ? nullptr : DefaultFileOps().allocate(n);
        };
        SetFileOps(&m_ops);
    }
    ~CRecordingOps() {
        SetFileOps(nullptr);
        s_pThis = nullptr;
    }
    CRecordingOps(const CRecordingOps&) = delete;
    CRecordingOps& operator=(const CRecordingOps&) = delete;

    int64_t BytesRead() const {
        int64_t n = 0;
        for (const CRead& r : m_reads)
            n += r.nCount;
        return n;
    }
    int64_t HighestOffsetRead() const {
        int64_t n = -1;
        for (const CRead& r : m_reads)
            n = std::max(n, r.nOffset + r.nCount - 1);
        return n;
    }

    bool m_bFailOpen = false;       // every open fails
    bool m_bFailAllocate = false;   // every buffer allocation fails
    int64_t m_nSeekToMiss = -2;     // a seek to this position lands elsewhere
    int64_t m_nFailReadAt = -2;     // a read covering this offset fails
    std::vector<CRead> m_reads;     // every read, in order
    std::vector<size_t> m_requests; // every buffer size asked for

private:
    static inline CRecordingOps* s_pThis = nullptr; // the installed recorder
    CFileOps m_ops;                                 // the table handed to the engine
};
