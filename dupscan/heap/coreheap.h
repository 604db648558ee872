// coreheap: a first-fit block heap inside a linear store it does not own.
//
// The heap hands out variable-sized blocks inside a byte-addressed store
// that it reaches only through virtual operations: grow or cut the store
// (sbrk, brk), copy bytes in and out (read, write) and ask how long the
// store may become (TooBig). A derived class supplies the store and the
// header sizes; diskheap keeps the store in a file. Every piece of
// bookkeeping lives in the store itself, in a header in front of each
// block; the heap object holds six words of state and caches nothing.
//
// The heap does not detect failed store reads or writes (the store class
// records them in `error`), and it is not re-entrant.
//
// Store layout (all words 32-bit little-endian):
//
//   0        "DUPSCAN COREHEAP\0"   identification text, written when the
//                                   first block of an empty heap is made
//   first    block | block | ... | block    tiled without gaps up to
//                                   brklvl; the first block starts at the
//                                   first even address after the text
//
//   one block, offsets from its address:
//
//   +0   bsize      total length, header included, always even; bit 0 set
//                   = in use, clear = free
//   +4   prev_real  address of the physically preceding block (never
//                   written nor read in the first block)
//   +8   prev_free  \ free blocks only: links of the circular, doubly
//   +12  next_free  / linked free list; the payload of a used block
//                     starts at UsedHeaderSize(), over these words
//
//   used block:  [bsize|1][prev_real][payload ............]
//   free block:  [bsize  ][prev_real][prev_free][next_free][unused ...]
//
// Invariants between operations: no two adjacent blocks are both free; the
// last block is in use (freeing or shrinking it cuts the store back); every
// free block is on the free list, of which `rover` is a member (0 = none);
// every block length is even and at least FreeHeaderSize().
#pragma once

#include <cstdint>

typedef int32_t coreptr; // address inside the store

// What Error() gives.
enum : int16_t {
    HEAPERR_NONE = 0,  // no error
    HEAPERR_STORE = 1, // the store failed (a file not opened, a short read or write)
};

class coreheap {
public:
    // The identification text at store address 0, its NUL included.
    static constexpr char IDENT[] = "DUPSCAN COREHEAP";
    static constexpr uint32_t IDENTLEN = sizeof IDENT;

    coreheap();
    coreheap(const coreheap&) = delete;
    coreheap& operator=(const coreheap&) = delete;

    // Payload address of a new block with room for at least size bytes; 0
    // for size 0 (or negative), or when the store cannot hold the block.
    // The heap is unchanged on failure.
    coreptr alloc(int32_t size);

    // Releases the block whose payload address is a. Addresses below
    // UsedHeaderSize() are ignored; any other address that is not the
    // payload of a block of this heap stops the program.
    void free(coreptr a);

    // Resizes the block at payload address p. newsize 0 frees it (result
    // 0); p 0 allocates. A grown block moves and keeps its payload; a shrunk
    // one stays and gives its tail back. 0 when a larger block cannot be
    // had or the shrink is smaller than a free header: the block is then
    // left exactly as it was.
    coreptr realloc(coreptr p, int32_t newsize);

    // -1: new blocks are not cleared (the default); any other value: the
    // payload of every newly handed-out block is filled with zero bytes.
    void clearoption(int option);

    // HEAPERR_NONE, or HEAPERR_STORE once the store failed; set only by
    // the store class.
    int Error();

protected:
    // Not virtual: the heap is destroyed as its store class. Touches
    // neither the store nor the fields.
    ~coreheap();

    // The virtual operations below keep this declaration order (their slot
    // order), so a store class can redirect any of them. Every header and
    // store access of the algorithms goes through them.

    // Slot 0. Lowers the break to addr: 0, or -1 (break unchanged) when
    // addr lies above it. Never raises the break.
    virtual int brk(coreptr addr);

    // Slot 1. Raises the break by incr and returns the old break, or -1
    // (break unchanged) when TooBig says the store cannot be that long.
    virtual coreptr sbrk(int32_t incr);

public:
    // Slot 2. Walks every block and the whole free list: 1 = heap empty,
    // 2 = consistent, -1 = inconsistency found. Changes nothing.
    virtual int heapcheck();

    // Slots 3, 4. Copy length bytes between the store at p and s; p +
    // length on success, 0 on failure. Here both do nothing and return 0.
    virtual coreptr read(coreptr p, unsigned char* s, uint16_t length);
    virtual coreptr write(coreptr p, const unsigned char* s, uint16_t length);

    // Slot 5. Fills length store bytes from p with c through a 512-byte
    // buffer. Returns the address after the filled range, or 0 when a
    // write failed or no buffer could be had.
    virtual coreptr clear(coreptr p, unsigned char c, int32_t length);

protected:
    // Slots 6 to 15. Header words, each one store access of 4 bytes:
    // bsize at +0, a word at p itself, prev_real +4, prev_free +8,
    // next_free +12 (the last three through r_coreptr/set_coreptr).
    virtual int32_t bsize(coreptr p);
    virtual void set_bsize(coreptr p, int32_t n);
    virtual coreptr r_coreptr(coreptr p);
    virtual void set_coreptr(coreptr p, coreptr n);
    virtual coreptr prev_real(coreptr p);
    virtual void set_prev_real(coreptr p, coreptr n);
    virtual coreptr prev_free(coreptr p);
    virtual void set_prev_free(coreptr p, coreptr n);
    virtual coreptr next_free(coreptr p);
    virtual void set_next_free(coreptr p, coreptr n);

    // Slots 16, 17. Header lengths of a used block (at least 8; the payload
    // starts there) and of a free block (at least 16; also the smallest
    // block length).
    virtual int UsedHeaderSize() = 0;
    virtual int FreeHeaderSize() = 0;

    // Slot 18. Nonzero when the store cannot be n bytes long. May prepare
    // the store for that length (a file is lengthened).
    virtual int TooBig(int32_t n) = 0;

    // Slots 19 to 21. The used flag, bit 0 of bsize.
    virtual void MarkBlockFree(coreptr p);
    virtual void MarkBlockUsed(coreptr p);
    virtual int BlockIsFree(coreptr p);

    // Slot 22. Copies size store bytes from src to dest as an overlapping
    // move, through a 1024-byte buffer (16 bytes when 1024 cannot be had;
    // nothing when neither can). Stops silently at the first failed read
    // or write.
    virtual void MoveBlock(coreptr dest, coreptr src, int32_t size);

    // After the fixed slots: the scratch buffers of MoveBlock and clear,
    // taken from the far heap. TakeBuffer returns null when memory is short.
    virtual unsigned char* TakeBuffer(int32_t size);
    virtual void DropBuffer(unsigned char* buf);

    // A header word as stored: 32-bit little-endian at b.
    static int32_t GetWord(const unsigned char* b);
    static void PutWord(unsigned char* b, int32_t n);

    // The steps of alloc, free and realloc.
    coreptr CreateHeap(int32_t n);
    coreptr ExtendHeap(int32_t n);
    coreptr AllocatePartialBlock(int32_t n, coreptr p);
    void FreeLastBlock(coreptr p);
    void FreeInnerBlock(coreptr p);
    void JoinFreeBlocks(coreptr p1, coreptr p2, int32_t size2);
    void PullFreeBlock(coreptr p);
    void InsertFreeBlock(coreptr p);
    coreptr ExpandBlock(coreptr b, int32_t oldsize, int32_t n);
    coreptr ShrinkBlock(coreptr b, int32_t oldsize, int32_t n);
    void checkexist(coreptr p);

    coreptr brklvl;   // one past the last byte of the heap in the store
    coreptr first;    // first block; 0 = heap empty
    coreptr last;     // last (highest) block
    coreptr rover;    // entry to the circular free list; 0 = no free block
    int16_t do_clear; // -1: no clearing; else new payloads are zeroed
    int16_t error;    // HEAPERR_*; set by the store class

private:
    int32_t BlockLength(int32_t size);
    coreptr HandOutBlock(coreptr p);
    int32_t ReadWord(coreptr p);
    void WriteWord(coreptr p, int32_t n);
    void ClearPayload(coreptr p);
    int CheckBlocks(int32_t& freesum);
    int CheckFreeList(int32_t freesum);
};
