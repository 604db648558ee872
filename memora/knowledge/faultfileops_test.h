// CFaultFileOps: the engine's file operations with every call counted as
// the storage engine's are (CFaultVfs), so that one step number reaches
// both: the counted call fails as the host would, with EIO, or ends the
// process there when armed so.
//
// Each entry of the table is wrapped alike: a call that is hit returns its
// entry's failure (-1, or null) with errno EIO; an entry that releases
// something (close, closedir, release) releases it first, as the host's
// calls do even when they report a failure. Installed for the object's
// lifetime; usable from the walks' worker threads.
#pragma once

#include "memora/knowledge/faultvfs_test.h"
#include "memora/knowledge/fileops.h"

#include <cerrno>
#include <type_traits>

class CFaultFileOps {
public:
    CFaultFileOps() {
        m_ops.open = Wrapped<&CFileOps::open>::Call;
        m_ops.close = Wrapped<&CFileOps::close, kReleases>::Call;
        m_ops.length = Wrapped<&CFileOps::length>::Call;
        m_ops.seek = Wrapped<&CFileOps::seek>::Call;
        m_ops.tell = Wrapped<&CFileOps::tell>::Call;
        m_ops.read = Wrapped<&CFileOps::read>::Call;
        m_ops.allocate = Wrapped<&CFileOps::allocate>::Call;
        m_ops.release = Wrapped<&CFileOps::release, kReleases>::Call;
        m_ops.openat = Wrapped<&CFileOps::openat>::Call;
        m_ops.pread = Wrapped<&CFileOps::pread>::Call;
        m_ops.write = Wrapped<&CFileOps::write>::Call;
        m_ops.fsync = Wrapped<&CFileOps::fsync>::Call;
        m_ops.fchmod = Wrapped<&CFileOps::fchmod>::Call;
        m_ops.flock = Wrapped<&CFileOps::flock>::Call;
        m_ops.stat = Wrapped<&CFileOps::stat>::Call;
        m_ops.lstat = Wrapped<&CFileOps::lstat>::Call;
        m_ops.fstat = Wrapped<&CFileOps::fstat>::Call;
        m_ops.fstatat = Wrapped<&CFileOps::fstatat>::Call;
        m_ops.fstatfs = Wrapped<&CFileOps::fstatfs>::Call;
        m_ops.access = Wrapped<&CFileOps::access>::Call;
        m_ops.mkdir = Wrapped<&CFileOps::mkdir>::Call;
        m_ops.renameat2 = Wrapped<&CFileOps::renameat2>::Call;
        m_ops.link = Wrapped<&CFileOps::link>::Call;
        m_ops.unlinkat = Wrapped<&CFileOps::unlinkat>::Call;
        m_ops.opendir = Wrapped<&CFileOps::opendir>::Call;
        m_ops.readdir = Wrapped<&CFileOps::readdir>::Call;
        m_ops.closedir = Wrapped<&CFileOps::closedir, kReleases>::Call;
        m_ops.realpath = Wrapped<&CFileOps::realpath>::Call;
        m_ops.getcwd = Wrapped<&CFileOps::getcwd>::Call;
        m_ops.mkstemps = Wrapped<&CFileOps::mkstemps>::Call;
        SetFileOps(&m_ops);
    }
    ~CFaultFileOps() { SetFileOps(nullptr); }
    CFaultFileOps(const CFaultFileOps&) = delete;
    CFaultFileOps& operator=(const CFaultFileOps&) = delete;

private:
    static const bool kReleases = true; // the entry releases what it is given, even failing

    template <auto pEntry, bool bReleases = false> struct Wrapped;

    // The entry pEntry of the default table, counted and failed.
    template <typename R, typename... A, R (*CFileOps::*pEntry)(A...), bool bReleases>
    struct Wrapped<pEntry, bReleases> {
        static R Call(A... args) {
            if (!CFaultVfs::Hit())
                return (DefaultFileOps().*pEntry)(args...);
            if constexpr (bReleases)
                (DefaultFileOps().*pEntry)(args...);
            errno = EIO;
            if constexpr (std::is_pointer_v<R>)
                return nullptr;
            else if constexpr (!std::is_void_v<R>)
                return R(-1);
        }
    };

    CFileOps m_ops = {}; // the table in use
};
