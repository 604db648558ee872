// The file pool: every block is a temporary file of its own, named
// "F%07ld.$$$" from the low 16 bits of a counter shared by all file pools,
// in the directory given at construction (the current directory by
// default), and held open from Alloc to Free.
//
// The block id packs the open handle (high 16 bits) and the name number
// (low 16 bits). Alloc writes nothing: a block's file stays empty until
// written, and reading a range never written succeeds and leaves the memory
// area as it was. It checks instead that the drive has room for the block.
// Name numbers recur every 65536 allocations; a number that a held block
// still has is skipped. Destroying the pool leaves the files and handles of
// blocks still held.
//
// Error bytes as DiskPool's (diskpool.h), without 5; an allocation refused
// for lack of disk space leaves 0.
#pragma once

#include <bitset>

#include "dupscan/pools/tempfile.h"

class FilePool : public tempfilepool {
public:
    // Install(tempdir, maxsum, minsize, maxsize); by default the current
    // directory, 2147483647, 1, 2147483647.
    FilePool(const unsigned char* tempdir = nullptr, POOLSIZE maxsum = TEMPPOOLMAX,
             POOLSIZE minsize = 1, POOLSIZE maxsize = TEMPPOOLMAX);
    FilePool(const char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    // Limits and directory as DiskPool's; maxsum no more than the free
    // bytes of Disk() now.
    void Install(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    // The drive letter the directory names, else the current drive's.
    int Disk();

    const char* Name() override; // "FILE"
    char Type() override;        // 'f'

    int Alloc(POOLBUF& mb) override;
    int Free(POOLBUF& mb) override; // deletes the block's file, then closes it
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

protected:
    static int32_t _nextid; // its low 16 bits name the next block's file

private:
    bool maketempname(int32_t id);

    static std::bitset<65536> _inuse; // name numbers of blocks held
};

// Free bytes on the drive with that letter.
inline POOLSIZE FilePool_Avail(int drive) {
    return tempdir_free(drive);
}
// The current drive's letter.
inline int FilePool_CurrentDisk() {
    return tempdir_currentdisk();
}
