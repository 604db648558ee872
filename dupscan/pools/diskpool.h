// The disk pool: every block is a temporary file of its own, named
// "T%07ld.$$$" from a counter shared by all disk pools, in the directory
// given at construction (the current directory by default).
//
// A block's file is open only during one Read or Write. Alloc makes sure the
// disk holds the block by writing its last byte, so a block of n bytes is an
// n-byte file from the start. The block id is the counter value that named
// the file; the counter only grows, so a freed block's name is not used
// again. Destroying the pool leaves the files of blocks still held.
//
// Error bytes (POOLERR_*, pool.h): 0 success; 1 creating the file failed (also a directory text
// longer than 66 characters, which leaves the pool refusing every block); 2
// a seek fell short; 3 deleting the file failed; 4 Read/Write on a handle
// holding no block of this pool; 5 opening the file failed; 6 read error; 7
// write error (also the last byte in Alloc); 8 start + len beyond the block;
// 9 null memory pointer; 255 refused by the admission check.
#pragma once

#include "dupscan/pools/tempfile.h"

class DiskPool : public tempfilepool {
public:
    // Install(tempdir, maxsum, minsize, maxsize); by default the current
    // directory, 2147483647, 1, 2147483647.
    DiskPool(const unsigned char* tempdir = nullptr, POOLSIZE maxsum = TEMPPOOLMAX,
             POOLSIZE minsize = 1, POOLSIZE maxsize = TEMPPOOLMAX);
    DiskPool(const char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    // Limits and directory (a backslash added unless it ends in one or a
    // colon).
    void Install(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    const char* Name() override; // "DISK"
    char Type() override;        // 'd'

    int Alloc(POOLBUF& mb) override;
    int Free(POOLBUF& mb) override; // deletes the block's file
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

protected:
    static int32_t _nextid; // names the next block's file

private:
    bool maketempname(int32_t id);
    int opentempfile();
    int Transfer(bool out, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);
};

// Free bytes on the drive with that letter.
inline POOLSIZE DiskPool_Avail(int drive) {
    return tempdir_free(drive);
}
// The current drive's letter.
inline int DiskPool_CurrentDisk() {
    return tempdir_currentdisk();
}
