// diskheap: the block heap with a DOS file as its store.
//
// Store address = byte offset in the file. The constructor creates the file
// (an existing one is cut to length 0; a symbolic link is never followed),
// the file's length follows the heap's break (TooBig lengthens it before
// the break rises, brk cuts it when the break goes down), and the
// destructor closes and deletes it. The file is scratch space: nothing in
// it outlives the object. While it exists it is registered with the DOS
// layer's cleanup list, so a signal that ends the program removes it too.
//
// Used blocks carry 8 header bytes (bsize, prev_real) and free blocks 16,
// so the smallest block is 16 bytes. Header words are also kept in a
// write-through cache (headercache.h): the heap's walks read memory, while
// every header write still goes to the file at once.
//
// A failed create leaves the handle at -1 and Error() at 1: every read and
// write then fails and every alloc returns 0. A short read or write sets
// error 1 (never cleared) and returns 0.
#pragma once

#include "dupscan/heap/coreheap.h"
#include "dupscan/heap/headercache.h"

class diskheap : public coreheap {
public:
    // Creates the heap file filename (a DOS path of at most 127
    // characters; a longer one is refused with error 1 and no file).
    explicit diskheap(const char* filename);
    // Closes and deletes the file. Virtual (a slot after the heap's own), so
    // deleting through a diskheap pointer also runs a derived destructor.
    virtual ~diskheap();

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

    int f;              // handle of the heap file; -1 when the create failed
    char fname[128];    // path of the heap file; empty when refused
    int64_t fpos;       // the handle's file position; -1 when not known
    headercache hcache; // header words as the file holds them
};
