// CDatabaseFile: the header of page 1 from the file, else from its log.
//
// The database header (100 bytes) starts with "SQLite format 3\0" and holds
// the user version at offset 60 and the application id at offset 68, both
// big-endian. The log ("-wal") starts with a 32-byte header: magic
// 0x377F0682 or 0x377F0683 (the low bit tells big-endian checksum words),
// format version, page size, checkpoint sequence, two salts and two
// checksums over the first 24 bytes. Each frame follows: a 24-byte header
// (page number, database size after a commit or 0, the two salts, two
// checksums) and one page. The checksums run on from frame to frame over the
// first 8 bytes of each frame header and its page; the first frame whose
// salts or checksums disagree ends the valid log. The newest page 1 in a
// frame at or before the last commit frame is the committed one.
#include "memora/knowledge/databasefile.h"

#include "memora/knowledge/fileops.h"
#include "memora/knowledge/heldfiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kHeaderMagic[] = "SQLite format 3"; // with its NUL: 16 bytes
const size_t kHeaderBytes = 100;               // the database header
const size_t kUserVersionAt = 60;              // offset of the user version
const size_t kApplicationIdAt = 68;            // offset of the application id
const uint32_t kWalMagic = 0x377F0682;         // log magic, low bit clear
const size_t kWalHeaderBytes = 32;             // the log header
const size_t kFrameHeaderBytes = 24;           // a frame header
const uint32_t kMinPageSize = 512;             // page sizes the engine allows
const uint32_t kMaxPageSize = 65536;

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

// The log's running checksum over nBytes (a multiple of 8).
void WalChecksum(const uint8_t* p, size_t nBytes, bool bBigEndian, uint32_t sum[2]) {
    for (size_t i = 0; i + 8 <= nBytes; i += 8) {
        const uint32_t x0 = bBigEndian ? BigEndian32(p + i) : LittleEndian32(p + i);
        const uint32_t x1 = bBigEndian ? BigEndian32(p + i + 4) : LittleEndian32(p + i + 4);
        sum[0] += x0 + sum[1];
        sum[1] += x1 + sum[0];
    }
}

// A regular file opened for reading only, closed when it goes.
class CReadOnlyFile {
public:
    explicit CReadOnlyFile(const std::string& strPath) : m_hFile(-1) {
        do {
            m_hFile = GetFileOps().openat(AT_FDCWD, strPath.c_str(),
                                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        } while (m_hFile < 0 && errno == EINTR);
        struct stat st;
        if (m_hFile >= 0 && (GetFileOps().fstat(m_hFile, &st) != 0 || !S_ISREG(st.st_mode))) {
            GetFileOps().close(m_hFile);
            m_hFile = -1;
        }
    }
    ~CReadOnlyFile() {
        if (m_hFile >= 0)
            GetFileOps().close(m_hFile);
    }
    CReadOnlyFile(const CReadOnlyFile&) = delete;
    CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;

    // Reads nCount bytes at nOffset; false when fewer are there.
    bool ReadAt(uint8_t* pBuf, size_t nCount, off_t nOffset) const {
        size_t nDone = 0;
        while (m_hFile >= 0 && nDone < nCount) {
            int64_t nRead =
                GetFileOps().pread(m_hFile, pBuf + nDone, nCount - nDone, nOffset + off_t(nDone));
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead <= 0)
                return false;
            nDone += size_t(nRead);
        }
        return m_hFile >= 0;
    }

private:
    int m_hFile; // the descriptor, or -1
};

bool HasMark(const uint8_t* pHeader, uint32_t nApplicationId, uint32_t nUserVersion) {
    return std::memcmp(pHeader, kHeaderMagic, sizeof kHeaderMagic) == 0 &&
           BigEndian32(pHeader + kApplicationIdAt) == nApplicationId &&
           BigEndian32(pHeader + kUserVersionAt) == nUserVersion;
}

// The header of the last committed page 1 in the log; false when the log
// is missing, invalid or holds no committed page 1.
bool ReadLoggedHeader(const std::string& strLog, uint8_t* pHeader) {
    CReadOnlyFile log(strLog);
    uint8_t byHeader[kWalHeaderBytes];
    if (!log.ReadAt(byHeader, sizeof byHeader, 0) || (BigEndian32(byHeader) & ~1u) != kWalMagic)
        return false;
    const bool bBigEndian = (BigEndian32(byHeader) & 1u) != 0;
    const uint32_t nPageSize = BigEndian32(byHeader + 8);
    if (nPageSize < kMinPageSize || nPageSize > kMaxPageSize || (nPageSize & (nPageSize - 1)))
        return false;
    uint32_t sum[2] = {0, 0};
    WalChecksum(byHeader, 24, bBigEndian, sum);
    if (sum[0] != BigEndian32(byHeader + 24) || sum[1] != BigEndian32(byHeader + 28))
        return false;
    std::vector<uint8_t> frame(kFrameHeaderBytes + nPageSize);
    uint8_t byPending[kHeaderBytes];
    bool bPending = false, bFound = false;
    for (off_t nAt = kWalHeaderBytes; log.ReadAt(frame.data(), frame.size(), nAt);
         nAt += off_t(frame.size())) {
        if (std::memcmp(frame.data() + 8, byHeader + 16, 8) != 0) // the salts
            break;
        WalChecksum(frame.data(), 8, bBigEndian, sum);
        WalChecksum(frame.data() + kFrameHeaderBytes, nPageSize, bBigEndian, sum);
        if (sum[0] != BigEndian32(frame.data() + 16) || sum[1] != BigEndian32(frame.data() + 20))
            break;
        if (BigEndian32(frame.data()) == 1) {
            std::memcpy(byPending, frame.data() + kFrameHeaderBytes, kHeaderBytes);
            bPending = true;
        }
        if (BigEndian32(frame.data() + 4) != 0 && bPending) { // a commit frame
            std::memcpy(pHeader, byPending, kHeaderBytes);
            bFound = true;
        }
    }
    return bFound;
}

// The kind that the file's status alone tells; none for a regular file of
// some bytes, whose bytes must tell.
std::optional<CDatabaseFile::Kind> KindByStatus(const char* pszPath) {
    struct stat st;
    if (GetFileOps().stat(pszPath, &st) != 0)
        return errno == ENOENT ? CDatabaseFile::Missing : CDatabaseFile::Foreign;
    if (!S_ISREG(st.st_mode))
        return CDatabaseFile::NotRegular;
    if (st.st_size == 0)
        return CDatabaseFile::Empty;
    return std::nullopt;
}

} // namespace

CDatabaseFile::Kind CDatabaseFile::Inspect(const char* pszPath, uint32_t nApplicationId,
                                           uint32_t nUserVersion) {
    if (std::optional<Kind> kind = KindByStatus(pszPath))
        return *kind;
    if (CHeldFiles::Contains(pszPath))
        return Marked;
    uint8_t byHeader[kHeaderBytes];
    if (!CReadOnlyFile(pszPath).ReadAt(byHeader, sizeof byHeader, 0) ||
        std::memcmp(byHeader, kHeaderMagic, sizeof kHeaderMagic) != 0)
        return Foreign;
    if (HasMark(byHeader, nApplicationId, nUserVersion))
        return Marked;
    if (ReadLoggedHeader(std::string(pszPath) + "-wal", byHeader) &&
        HasMark(byHeader, nApplicationId, nUserVersion))
        return Marked;
    return Foreign;
}

bool CDatabaseFile::HoldsNoDatabaseYet(const char* pszPath) {
    std::optional<Kind> kind = KindByStatus(pszPath);
    return kind == Missing || kind == Empty;
}

namespace {

// The system's reason for errno value nError.
CStatus SystemReason(int nError) {
    return CStatus::FromErrno(nError);
}

// Why nothing can be made at the path: the folder that would hold it is
// missing or not writable; Ok when it looks writable.
CStatus WhyNotCreated(const std::string& strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    const std::string strFolder = nSlash == std::string::npos ? "."
                                  : nSlash == 0               ? "/"
                                                              : strPath.substr(0, nSlash);
    struct stat st;
    if (GetFileOps().stat(strFolder.c_str(), &st) != 0)
        return SystemReason(errno);
    if (!S_ISDIR(st.st_mode))
        return SystemReason(ENOTDIR);
    if (GetFileOps().access(strFolder.c_str(), W_OK | X_OK) != 0)
        return SystemReason(errno);
    return CStatus();
}

// Why a regular file that carries no usable mark is no knowledge database.
CStatus WhyForeign(const char* pszPath, uint32_t nApplicationId, uint32_t nUserVersion) {
    const int hFile =
        GetFileOps().openat(AT_FDCWD, pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (hFile < 0)
        return SystemReason(errno);
    GetFileOps().close(hFile);
    uint8_t byHeader[kHeaderBytes] = {};
    const bool bWhole = CReadOnlyFile(pszPath).ReadAt(byHeader, sizeof byHeader, 0);
    using Code = CStatus::Code;
    if (std::memcmp(byHeader, kHeaderMagic, sizeof kHeaderMagic) != 0)
        return CStatus(Code::Invalid, "not a knowledge database (not an SQLite database)");
    if (!bWhole)
        return CStatus(Code::Corrupt, "not a knowledge database (an SQLite database cut short)");
    if (BigEndian32(byHeader + kApplicationIdAt) != nApplicationId)
        return CStatus(Code::Invalid,
                       "not a knowledge database (an SQLite database of another program)");
    if (BigEndian32(byHeader + kUserVersionAt) > nUserVersion)
        return CStatus(Code::Invalid, "made by a newer version");
    return CStatus(Code::Invalid, "not a knowledge database (a layout of an older version)");
}

} // namespace

CStatus CDatabaseFile::Describe(const char* pszPath, Kind kind, bool bCreate,
                                uint32_t nApplicationId, uint32_t nUserVersion) {
    using Code = CStatus::Code;
    switch (kind) {
    case Missing:
    case Empty:
        if (bCreate) {
            const CStatus why = WhyNotCreated(pszPath);
            return why.IsOk() ? CStatus(Code::IoError, "cannot be created here") : why;
        }
        return kind == Missing
                   ? SystemReason(ENOENT)
                   : CStatus(Code::NotFound, "an empty file, no knowledge database yet");
    case NotRegular:
        return CStatus(Code::Invalid, "not a regular file");
    case Foreign: {
        struct stat st;
        if (GetFileOps().stat(pszPath, &st) != 0)
            return SystemReason(errno);
        return WhyForeign(pszPath, nApplicationId, nUserVersion);
    }
    case Marked:
        break;
    }
    if (GetFileOps().access(pszPath, R_OK | W_OK) != 0)
        return SystemReason(errno);
    const CStatus why = WhyNotCreated(pszPath); // the log and lock files go beside it
    return why.IsOk() ? CStatus(Code::Corrupt, "damaged, or not a knowledge database") : why;
}
