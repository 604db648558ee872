// GrowPool: a pool whose blocks live in one heap file that grows and
// shrinks with use.
//
// Every GrowPool of the program shares one disk-file heap, `dh`, over the
// file "GROWPOOL.$$$" in the directory the first pool was given (the
// current directory when none; when the host working directory lies
// under no drive, that directory itself). A block is a block of that heap and its
// pid is the heap's payload address, a byte offset in the file. The heap
// and the file live as long as any GrowPool lives; blocks still held when
// the last pool goes are lost with the file. Every Alloc and Free runs a
// full heap check and stops the program when the heap is inconsistent.
//
// Error bytes (POOLERR_*, pool.h): 0 success; 1 the heap file could not be created, or the
// directory text is longer than 66 characters; 4 Read/Write on a handle
// holding no block; 6 the heap's read failed; 7 the heap's write failed
// (also the touch of a new block's last byte); 8 start + len beyond the
// block; 9 null buffer or no heap; 255 refused by the admission check.
#pragma once

#include "dupscan/heap/diskheap.h"
#include "dupscan/pools/pool.h"
#include "dupscan/pools/tempfile.h"

class GrowPool : public Pool {
public:
    // The longest directory text: with a backslash, "GROWPOOL.$$$" and the
    // NUL it fills _tempdir.
    static constexpr int MAXDIR = TEMPDIRMAX;

    // Install(tempdir, maxsum, minsize, maxsize).
    GrowPool(const char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);
    GrowPool(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);
    // The current directory, 2147483647, 1, 2147483647: the pool chain's form.
    GrowPool();
    // The last pool to go deletes the heap and its file.
    ~GrowPool() override;

    // Sets the limits (maxsum no more than the free space of the drive),
    // takes the directory (a backslash added unless it ends in one or a
    // colon) and creates the shared heap file unless it exists. A failed
    // create, or a directory text over MAXDIR characters, leaves error 1.
    void Install(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    // Drive letter of the heap file's directory: the one it names, or the
    // current drive.
    int Disk();

    const char* Name() override; // "GROW"
    char Type() override;        // 'g'

    // Admission check, then a heap block of mb.size bytes whose last byte
    // is written at once. A full disk fails with error 0.
    int Alloc(POOLBUF& mb) override;

    // Gives the block back to the heap; -1 for a handle holding none.
    int Free(POOLBUF& mb) override;

    // Copy len bytes between buf and the block at start; the bytes must lie
    // inside mb.size. A successful copy leaves the error byte as it was.
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

    // Free bytes on the heap file's drive, at most MaxSum().
    POOLSIZE Avail() override;

    // The heap shared by all pools (null while there is none), and the
    // number of live pools.
    static diskheap* SharedHeap() { return dh; }
    static int Pools() { return growpools; }

    // The first failure of the heap file in this run, kept after the pools
    // are gone: the host error number (0 none; EWOULDBLOCK another run
    // holds the file, EEXIST another file of that name is in the way), the
    // file's host path, its reason as a text, and whether it came while
    // blocks were taken (a full disk) rather than at the file's creation.
    // A file in the way is also named on standard error when it is met.
    static int Trouble() { return trouble; }
    static const char* TroubleFile() { return troublefile; }
    static const char* TroubleText();
    static bool TroubleInUse() { return troubleinuse; }
    static void ForgetTrouble(); // for tests

protected:
    char _tempdir[TEMPDIRSIZE]; // directory, then the heap file name behind it
    int16_t _tempdirlen;        // length of the directory part of _tempdir

private:
    static constexpr int TROUBLEPATH = 4096; // room for a host path

    int Check(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);
    int Transfer(bool out, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);
    POOLSIZE FreeSpace();
    static void Remember(bool inuse);

    static diskheap* dh;                  // the one heap of all growing pools
    static int16_t growpools;             // live GrowPool objects
    static int trouble;                   // first failure of the heap file, 0 none
    static bool troubleinuse;             // it came while taking a block
    static char troublefile[TROUBLEPATH]; // host path of the file it concerns
};

// The current drive as an upper-case letter.
inline int GrowPool_CurrentDisk() {
    return tempdir_currentdisk();
}

// Free bytes on the drive with that letter, as the DOS free-space query
// reports them (0 when the drive cannot be asked).
inline POOLSIZE GrowPool_Avail(int drive) {
    return tempdir_free(drive);
}
