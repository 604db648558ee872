// diskheap: the block heap with a DOS file as its store.
//
// Store address = byte offset in the file. The file is a work file of the
// DOS layer (workfile.h): the constructor opens it under an exclusive lock,
// creating it, or taking over a file of that name only when no other run
// holds it and it is empty or a heap file left by a run that was killed
// (it begins with the heap's identification text); it is then cut to
// length 0. Any other file of that name is left untouched, and the heap
// is unusable. The file's length follows the heap's break (TooBig
// lengthens it before the break rises, brk cuts it when the break goes
// down), and the destructor deletes and closes it. The file is scratch
// space: nothing in it outlives the object. While it is open, directory
// listings leave it out and a signal that ends the program removes it.
//
// Used blocks carry 8 header bytes (bsize, prev_real) and free blocks 16,
// so the smallest block is 16 bytes. Header words are also kept in a
// write-through cache (headercache.h): the heap's walks read memory, while
// every header write still goes to the file at once.
//
// A failed open leaves the handle at -1 and Error() at HEAPERR_STORE (1):
// every read and write then fails and every alloc returns 0, and the file
// is not touched. A short read or write sets HEAPERR_STORE (never cleared)
// and returns 0.
// Failure() tells the host reason of the first failure of the file.
#pragma once

#include "dupscan/heap/coreheap.h"
#include "dupscan/heap/headercache.h"

class diskheap : public coreheap {
public:
    // Opens the heap file filename (a work file name of at most 127
    // characters; a longer one is refused with error 1 and no file).
    explicit diskheap(const char* filename);
    // Deletes and closes the file it holds. Virtual (a slot after the
    // heap's own), so deleting through a diskheap pointer also runs a
    // derived destructor.
    virtual ~diskheap();

    // The host error number of the first failure of the file: the open
    // (EWOULDBLOCK another run holds it, EEXIST another file of that name
    // is in the way), a read or write, or a lengthening; 0 while none.
    int Failure() const { return failure; }
    const char* FileName() const { return fname; } // as given; empty when refused

    coreptr read(coreptr p, unsigned char* s, uint16_t length) override;
    coreptr write(coreptr p, const unsigned char* s, uint16_t length) override;

protected:
    // Cuts the file to addr when the break goes down (a failed cut leaves
    // the file longer than the break).
    int brk(coreptr addr) override;
    coreptr sbrk(int32_t incr) override;

    // Header words through the cache; misses read the file.
    int32_t bsize(coreptr p) override;
    void set_bsize(coreptr p, int32_t n) override;
    coreptr r_coreptr(coreptr p) override;
    void set_coreptr(coreptr p, coreptr n) override;

    int UsedHeaderSize() override { return 8; }
    int FreeHeaderSize() override { return 16; }

    // Lengthens a shorter file to size: 0 when the file is (now) that long,
    // 1 when there is no file or it cannot be measured or lengthened.
    int TooBig(int32_t size) override;

private:
    int32_t CachedWord(coreptr p);
    void StoreWord(coreptr p, int32_t n);
    bool Seek(coreptr p);
    void Note(); // records the layer's last error as the failure, unless one is known
    void Fail(); // error 1, and Note()

    int f;              // handle of the heap file; -1 when the open failed
    char fname[128];    // path of the heap file; empty when refused
    int64_t fpos;       // the handle's file position; -1 when not known
    headercache hcache; // header words as the file holds them
    int failure;        // host error number of the first failure, 0 none
};
