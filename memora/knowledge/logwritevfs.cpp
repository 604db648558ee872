// CLogWriteVfs: a thin file layer over the default one. Each file the
// engine opens through it is the host layer's file behind a small record;
// a write-ahead log's record also holds the buffer of writes not passed on
// yet, and its database's record points to it, since the engine calls the
// memory barrier of the shared index on the database's file.
//
// The buffer holds one run of writes that follow each other in the log
// (nStart, nLength). A write elsewhere, or one that does not fit, first
// passes the run on. A commit is recognised by its frame header: the
// second word of a frame header (the database size) is nonzero only in the
// last frame of a commit, so the write after such a header, the commit
// frame's page, passes the run on at once and returns its result.
#include "memora/knowledge/logwritevfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

const int kFrameHeaderBytes = 24; // the header in front of each page in the log
const int kCommitSizeOffset = 4;  // the header's database size, nonzero at a commit
// The most a run may hold before it is passed on. The host's unix layer
// writes fewer than 128 KiB per call (it masks a larger count to its low 17
// bits), so a longer run would reach the log short and fail as a full disk.
const int kBufferBytes = 120 * 1024;
const char kVfsName[] = "memora-logwrite";

struct CFile {
    sqlite3_file base;    // what the engine sees
    sqlite3_file* pReal;  // the host layer's file, allocated at open
    bool bLog;            // a write-ahead log: its writes are buffered
    CFile* pLog;          // a database: its open log, or null
    CFile* pDatabase;     // a log: its database, or null
    unsigned char* pRun;  // the buffer, allocated at the first write
    sqlite3_int64 nStart; // where the run starts in the log
    int nLength;          // bytes in the run
    bool bCommitNext;     // the next write is the page of a commit frame
    int nDeferredError;   // a run passed on at a barrier failed: the next call says so
};

sqlite3_vfs g_vfs;            // this layer
sqlite3_io_methods g_methods; // the calls of its files

CFile* Self(sqlite3_file* pFile) {
    return reinterpret_cast<CFile*>(pFile);
}

const sqlite3_io_methods* Real(CFile* p) {
    return p->pReal->pMethods;
}

// The layer under the files opened last: the default layer of that moment,
// never this one (which becomes the default when the one before it is
// unregistered). The calls of the layer itself go to it; they may run under
// the engine's own locks, so they never look the default up again.
std::atomic<sqlite3_vfs*> g_pHost{nullptr};

sqlite3_vfs* Host() {
    sqlite3_vfs* pHost = g_pHost.load();
    return pHost ? pHost : static_cast<sqlite3_vfs*>(g_vfs.pAppData);
}

// At an open: the default layer now, which the new file lies over.
sqlite3_vfs* TakeDefaultAsHost() {
    sqlite3_vfs* pVfs = sqlite3_vfs_find(nullptr);
    if (pVfs == nullptr || pVfs == &g_vfs)
        pVfs = static_cast<sqlite3_vfs*>(g_vfs.pAppData);
    g_pHost.store(pVfs);
    return pVfs;
}

// Passes the run on to the host. The run is gone either way: a commit
// whose frames failed to reach the log is rolled back by the engine.
int PassOn(CFile* p) {
    if (p->nDeferredError != SQLITE_OK) {
        int nRc = p->nDeferredError;
        p->nDeferredError = SQLITE_OK;
        p->nLength = 0;
        return nRc;
    }
    if (p->nLength == 0)
        return SQLITE_OK;
    const int nLength = p->nLength;
    p->nLength = 0;
    return Real(p)->xWrite(p->pReal, p->pRun, nLength, p->nStart);
}

bool IsCommitHeader(const void* pData, int nAmount) {
    if (nAmount != kFrameHeaderBytes)
        return false;
    const unsigned char* pBytes = static_cast<const unsigned char*>(pData) + kCommitSizeOffset;
    return (pBytes[0] | pBytes[1] | pBytes[2] | pBytes[3]) != 0;
}

int Close(sqlite3_file* pFile) {
    CFile* p = Self(pFile);
    if (p->bLog)
        PassOn(p); // whatever is left belongs to no commit
    if (p->pDatabase)
        p->pDatabase->pLog = nullptr;
    if (p->pLog)
        p->pLog->pDatabase = nullptr;
    sqlite3_free(p->pRun);
    int nRc = Real(p)->xClose(p->pReal);
    sqlite3_free(p->pReal);
    p->pReal = nullptr;
    return nRc;
}

int Read(sqlite3_file* pFile, void* pData, int nAmount, sqlite3_int64 nOffset) {
    CFile* p = Self(pFile);
    if (int nRc = p->bLog ? PassOn(p) : SQLITE_OK)
        return nRc;
    return Real(p)->xRead(p->pReal, pData, nAmount, nOffset);
}

int Write(sqlite3_file* pFile, const void* pData, int nAmount, sqlite3_int64 nOffset) {
    CFile* p = Self(pFile);
    if (!p->bLog)
        return Real(p)->xWrite(p->pReal, pData, nAmount, nOffset);
    if (p->nLength > 0 &&
        (nOffset != p->nStart + p->nLength || nAmount > kBufferBytes - p->nLength))
        if (int nRc = PassOn(p))
            return nRc;
    if (!p->pRun)
        p->pRun = static_cast<unsigned char*>(sqlite3_malloc(kBufferBytes));
    if (!p->pRun || nAmount > kBufferBytes || p->nDeferredError != SQLITE_OK) {
        if (int nRc = PassOn(p))
            return nRc;
        return Real(p)->xWrite(p->pReal, pData, nAmount, nOffset);
    }
    if (p->nLength == 0)
        p->nStart = nOffset;
    std::memcpy(p->pRun + p->nLength, pData, size_t(nAmount));
    p->nLength += nAmount;
    const bool bCommitPage = p->bCommitNext;
    p->bCommitNext = IsCommitHeader(pData, nAmount);
    return bCommitPage ? PassOn(p) : SQLITE_OK;
}

int Truncate(sqlite3_file* pFile, sqlite3_int64 nSize) {
    CFile* p = Self(pFile);
    if (int nRc = p->bLog ? PassOn(p) : SQLITE_OK)
        return nRc;
    return Real(p)->xTruncate(p->pReal, nSize);
}

int Sync(sqlite3_file* pFile, int nFlags) {
    CFile* p = Self(pFile);
    if (int nRc = p->bLog ? PassOn(p) : SQLITE_OK)
        return nRc;
    return Real(p)->xSync(p->pReal, nFlags);
}

int FileSize(sqlite3_file* pFile, sqlite3_int64* pnSize) {
    CFile* p = Self(pFile);
    if (int nRc = p->bLog ? PassOn(p) : SQLITE_OK)
        return nRc;
    return Real(p)->xFileSize(p->pReal, pnSize);
}

int Lock(sqlite3_file* pFile, int nLevel) {
    return Real(Self(pFile))->xLock(Self(pFile)->pReal, nLevel);
}

int Unlock(sqlite3_file* pFile, int nLevel) {
    return Real(Self(pFile))->xUnlock(Self(pFile)->pReal, nLevel);
}

int CheckReservedLock(sqlite3_file* pFile, int* pbReserved) {
    return Real(Self(pFile))->xCheckReservedLock(Self(pFile)->pReal, pbReserved);
}

int FileControl(sqlite3_file* pFile, int nOp, void* pArg) {
    return Real(Self(pFile))->xFileControl(Self(pFile)->pReal, nOp, pArg);
}

int SectorSize(sqlite3_file* pFile) {
    return Real(Self(pFile))->xSectorSize(Self(pFile)->pReal);
}

int DeviceCharacteristics(sqlite3_file* pFile) {
    return Real(Self(pFile))->xDeviceCharacteristics(Self(pFile)->pReal);
}

int ShmMap(sqlite3_file* pFile, int iPage, int nPageSize, int bExtend, void volatile** pp) {
    return Real(Self(pFile))->xShmMap(Self(pFile)->pReal, iPage, nPageSize, bExtend, pp);
}

int ShmLock(sqlite3_file* pFile, int nOffset, int n, int nFlags) {
    return Real(Self(pFile))->xShmLock(Self(pFile)->pReal, nOffset, n, nFlags);
}

// The engine publishes frames right after a barrier: they must be in the
// log by then. A failure here cannot be returned; the log's next call
// reports it.
void ShmBarrier(sqlite3_file* pFile) {
    CFile* p = Self(pFile);
    if (CFile* pLog = p->pLog; pLog && pLog->nLength > 0)
        pLog->nDeferredError = PassOn(pLog);
    Real(p)->xShmBarrier(p->pReal);
}

int ShmUnmap(sqlite3_file* pFile, int bDelete) {
    return Real(Self(pFile))->xShmUnmap(Self(pFile)->pReal, bDelete);
}

int Fetch(sqlite3_file* pFile, sqlite3_int64 nOffset, int nAmount, void** pp) {
    return Real(Self(pFile))->xFetch(Self(pFile)->pReal, nOffset, nAmount, pp);
}

int Unfetch(sqlite3_file* pFile, sqlite3_int64 nOffset, void* pPage) {
    return Real(Self(pFile))->xUnfetch(Self(pFile)->pReal, nOffset, pPage);
}

// A log is tied to its database, whose barrier passes the log's run on.
void TieLogToDatabase(CFile* pLog, sqlite3_filename zName) {
    pLog->bLog = true;
    sqlite3_file* pDatabase = sqlite3_database_file_object(zName);
    if (pDatabase && pDatabase->pMethods == &g_methods) {
        pLog->pDatabase = Self(pDatabase);
        pLog->pDatabase->pLog = pLog;
    }
}

int Open(sqlite3_vfs*, sqlite3_filename zName, sqlite3_file* pFile, int nFlags, int* pOutFlags) {
    CFile* p = Self(pFile);
    std::memset(p, 0, sizeof *p);
    sqlite3_vfs* pHost = TakeDefaultAsHost();
    p->pReal = static_cast<sqlite3_file*>(sqlite3_malloc(pHost->szOsFile));
    if (!p->pReal)
        return SQLITE_NOMEM;
    std::memset(p->pReal, 0, size_t(pHost->szOsFile));
    int nRc = pHost->xOpen(pHost, zName, p->pReal, nFlags, pOutFlags);
    if (!p->pReal->pMethods) { // nothing to close
        sqlite3_free(p->pReal);
        p->pReal = nullptr;
        return nRc;
    }
    p->base.pMethods = &g_methods;
    if (nRc == SQLITE_OK && (nFlags & SQLITE_OPEN_WAL) && zName)
        TieLogToDatabase(p, zName);
    return nRc;
}

int Delete(sqlite3_vfs*, const char* zName, int bSyncDir) {
    return Host()->xDelete(Host(), zName, bSyncDir);
}

int Access(sqlite3_vfs*, const char* zName, int nFlags, int* pbResult) {
    return Host()->xAccess(Host(), zName, nFlags, pbResult);
}

int FullPathname(sqlite3_vfs*, const char* zName, int nOut, char* zOut) {
    return Host()->xFullPathname(Host(), zName, nOut, zOut);
}

void* DlOpen(sqlite3_vfs*, const char* zFilename) {
    return Host()->xDlOpen(Host(), zFilename);
}

void DlError(sqlite3_vfs*, int nBytes, char* zErrMsg) {
    Host()->xDlError(Host(), nBytes, zErrMsg);
}

void (*DlSym(sqlite3_vfs*, void* pHandle, const char* zSymbol))(void) {
    return Host()->xDlSym(Host(), pHandle, zSymbol);
}

void DlClose(sqlite3_vfs*, void* pHandle) {
    Host()->xDlClose(Host(), pHandle);
}

int Randomness(sqlite3_vfs*, int nBytes, char* zOut) {
    return Host()->xRandomness(Host(), nBytes, zOut);
}

int Sleep(sqlite3_vfs*, int nMicroseconds) {
    return Host()->xSleep(Host(), nMicroseconds);
}

int CurrentTime(sqlite3_vfs*, double* pTime) {
    return Host()->xCurrentTime(Host(), pTime);
}

int GetLastError(sqlite3_vfs*, int nBytes, char* zOut) {
    return Host()->xGetLastError ? Host()->xGetLastError(Host(), nBytes, zOut) : 0;
}

int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* pTime) {
    sqlite3_vfs* pHost = Host();
    if (pHost->iVersion >= 2 && pHost->xCurrentTimeInt64)
        return pHost->xCurrentTimeInt64(pHost, pTime);
    double dDays = 0;
    int nRc = pHost->xCurrentTime(pHost, &dDays);
    *pTime = sqlite3_int64(dDays * 86400000.0);
    return nRc;
}

void Register() {
    sqlite3_vfs* pHost = sqlite3_vfs_find(nullptr);
    g_methods = {3,
                 Close,
                 Read,
                 Write,
                 Truncate,
                 Sync,
                 FileSize,
                 Lock,
                 Unlock,
                 CheckReservedLock,
                 FileControl,
                 SectorSize,
                 DeviceCharacteristics,
                 ShmMap,
                 ShmLock,
                 ShmBarrier,
                 ShmUnmap,
                 Fetch,
                 Unfetch};
    g_vfs = {};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = int(sizeof(CFile));
    g_vfs.mxPathname = pHost->mxPathname;
    g_vfs.zName = kVfsName;
    g_vfs.pAppData = pHost; // the default at registration, should the default ever be this
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPathname;
    g_vfs.xDlOpen = DlOpen;
    g_vfs.xDlError = DlError;
    g_vfs.xDlSym = DlSym;
    g_vfs.xDlClose = DlClose;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = GetLastError;
    g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&g_vfs, 0);
}

} // namespace

const char* CLogWriteVfs::Name() {
    static std::once_flag s_registered;
    std::call_once(s_registered, Register);
    return kVfsName;
}
