// CFaultVfs: the storage engine's file layer with one step made to fail, or
// the process killed there, for the tests of what an interruption leaves.
//
// Installed as the engine's default file layer, it passes every call to the
// host's layer and counts the calls that change something on disk: opening
// a file, writing, truncating, syncing, deleting (and whatever a test
// counts with Hit). At the counted call given to Arm it either fails (an I/O error, or "cannot
// open") or ends the process at once with kKilledExit, as a kill -9 would, leaving whatever the
// host holds so far. Removed again by Disarm.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

class CFaultVfs {
public:
    static const int kKilledExit = 99; // exit code of a process ended at the step

    // Counts from 1; the nStep-th counted call fails (bKill false) or ends
    // the process (bKill true).
    static void Arm(int nStep, bool bKill) {
        s_nStep = nStep;
        s_bKill = bKill;
        s_nCalls = 0;
        s_pReal = sqlite3_vfs_find(nullptr);
        s_vfs = *s_pReal;
        s_vfs.zName = "fault";
        s_vfs.szOsFile = int(sizeof(CFile)) + s_pReal->szOsFile;
        s_vfs.xOpen = Open;
        s_vfs.xDelete = Delete;
        sqlite3_vfs_register(&s_vfs, 1);
    }
    // The layer that was the default before Arm is the default again (the
    // engine would otherwise make the next registered layer the default).
    static void Disarm() {
        sqlite3_vfs_unregister(&s_vfs);
        if (s_pReal)
            sqlite3_vfs_register(s_pReal, 1);
        s_nStep = 0;
    }
    // Counted calls since Arm.
    static int Calls() { return s_nCalls; }
    // Counts one call made elsewhere (a test's own table of host calls);
    // true when it is the one to fail. Ends the process when armed so.
    static bool Hit() {
        if (s_nStep == 0 || ++s_nCalls != s_nStep)
            return false;
        if (s_bKill)
            std::_Exit(kKilledExit);
        return true;
    }

private:
    struct CFile {
        sqlite3_file base;   // what the engine sees
        sqlite3_file* pReal; // the host layer's file, right behind this struct
    };

    static sqlite3_file* Real(sqlite3_file* p) { return reinterpret_cast<CFile*>(p)->pReal; }

    static int Open(sqlite3_vfs*, sqlite3_filename zName, sqlite3_file* pFile, int nFlags,
                    int* pOutFlags) {
        CFile* p = reinterpret_cast<CFile*>(pFile);
        p->pReal = reinterpret_cast<sqlite3_file*>(p + 1);
        std::memset(p->pReal, 0, size_t(s_pReal->szOsFile));
        p->base.pMethods = nullptr;
        if (Hit())
            return SQLITE_CANTOPEN;
        int nRc = s_pReal->xOpen(s_pReal, zName, p->pReal, nFlags, pOutFlags);
        if (p->pReal->pMethods) {
            s_methods = *p->pReal->pMethods;
            s_methods.xClose = Close;
            s_methods.xRead = Read;
            s_methods.xWrite = Write;
            s_methods.xTruncate = Truncate;
            s_methods.xSync = Sync;
            s_methods.xFileSize = FileSize;
            s_methods.xLock = Lock;
            s_methods.xUnlock = Unlock;
            s_methods.xCheckReservedLock = CheckReservedLock;
            s_methods.xFileControl = FileControl;
            s_methods.xSectorSize = SectorSize;
            s_methods.xDeviceCharacteristics = DeviceCharacteristics;
            s_methods.xShmMap = ShmMap;
            s_methods.xShmLock = ShmLock;
            s_methods.xShmBarrier = ShmBarrier;
            s_methods.xShmUnmap = ShmUnmap;
            s_methods.xFetch = Fetch;
            s_methods.xUnfetch = Unfetch;
            p->base.pMethods = &s_methods;
        }
        return nRc;
    }
    static int Delete(sqlite3_vfs*, const char* zName, int bSync) {
        return Hit() ? SQLITE_IOERR_DELETE : s_pReal->xDelete(s_pReal, zName, bSync);
    }
    static int Close(sqlite3_file* p) { return Real(p)->pMethods->xClose(Real(p)); }
    static int Read(sqlite3_file* p, void* pBuf, int n, sqlite3_int64 nOff) {
        return Real(p)->pMethods->xRead(Real(p), pBuf, n, nOff);
    }
    static int Write(sqlite3_file* p, const void* pBuf, int n, sqlite3_int64 nOff) {
        return Hit() ? SQLITE_IOERR_WRITE : Real(p)->pMethods->xWrite(Real(p), pBuf, n, nOff);
    }
    static int Truncate(sqlite3_file* p, sqlite3_int64 n) {
        return Hit() ? SQLITE_IOERR_TRUNCATE : Real(p)->pMethods->xTruncate(Real(p), n);
    }
    static int Sync(sqlite3_file* p, int nFlags) {
        return Hit() ? SQLITE_IOERR_FSYNC : Real(p)->pMethods->xSync(Real(p), nFlags);
    }
    static int FileSize(sqlite3_file* p, sqlite3_int64* pn) {
        return Real(p)->pMethods->xFileSize(Real(p), pn);
    }
    static int Lock(sqlite3_file* p, int n) { return Real(p)->pMethods->xLock(Real(p), n); }
    static int Unlock(sqlite3_file* p, int n) { return Real(p)->pMethods->xUnlock(Real(p), n); }
    static int CheckReservedLock(sqlite3_file* p, int* pn) {
        return Real(p)->pMethods->xCheckReservedLock(Real(p), pn);
    }
    static int FileControl(sqlite3_file* p, int nOp, void* pArg) {
        return Real(p)->pMethods->xFileControl(Real(p), nOp, pArg);
    }
    static int SectorSize(sqlite3_file* p) { return Real(p)->pMethods->xSectorSize(Real(p)); }
    static int DeviceCharacteristics(sqlite3_file* p) {
        return Real(p)->pMethods->xDeviceCharacteristics(Real(p));
    }
    static int ShmMap(sqlite3_file* p, int n, int nSize, int bExtend, void volatile** pp) {
        return Real(p)->pMethods->xShmMap(Real(p), n, nSize, bExtend, pp);
    }
    static int ShmLock(sqlite3_file* p, int nOffset, int n, int nFlags) {
        return Real(p)->pMethods->xShmLock(Real(p), nOffset, n, nFlags);
    }
    static void ShmBarrier(sqlite3_file* p) { Real(p)->pMethods->xShmBarrier(Real(p)); }
    static int ShmUnmap(sqlite3_file* p, int bDelete) {
        return Real(p)->pMethods->xShmUnmap(Real(p), bDelete);
    }
    static int Fetch(sqlite3_file* p, sqlite3_int64 nOff, int n, void** pp) {
        return Real(p)->pMethods->xFetch(Real(p), nOff, n, pp);
    }
    static int Unfetch(sqlite3_file* p, sqlite3_int64 nOff, void* pv) {
        return Real(p)->pMethods->xUnfetch(Real(p), nOff, pv);
    }

    static inline sqlite3_vfs* s_pReal = nullptr;    // the host's layer
    static inline sqlite3_vfs s_vfs = {};            // this layer
    static inline sqlite3_io_methods s_methods = {}; // the host's file methods, wrapped
    static inline std::atomic<int> s_nStep{0};       // the counted call that fails
    static inline bool s_bKill = false;              // end the process there instead
    static inline std::atomic<int> s_nCalls{0};      // counted calls so far, from any thread
};
