// The block-pool interface.
//
// A pool hands out blocks of bytes that its user does not address directly:
// the user holds a small handle (POOLBUF) and moves bytes in and out with
// Read and Write at an offset inside the block. Far heap, disk files,
// expanded and extended memory and the pool chain all sit behind this one
// interface. Pool is the abstract base: it fixes the virtual operations and
// their slot order, keeps the bookkeeping common to all pools (limits,
// number of blocks, bytes in use, last error), runs the admission check of
// every allocation, and implements Realloc for every pool on top of the
// other operations.
//
// A handle is stored inside pool blocks (the file table chains its pages
// with them), so it refers to its pool by a 32-bit id instead of a host
// pointer. Every pool registers itself under a fresh id when it is built and
// leaves the registry when it is destroyed; a handle whose pool is gone
// refers to no pool. Ids are not reused within a run.
//
// This module does not free blocks on destruction: the owner of a block
// frees it before it destroys the pool.
#pragma once

#include <cstdint>

typedef unsigned char* POOLPTR; // pointer to bytes
typedef uint32_t POOLSIZE;      // unsigned size or offset
typedef int32_t POOLID;         // block identifier; -1 = no block

class Pool;

// A pool reference as it is stored inside records: the pool's 32-bit id
// (0 = no pool). It converts to and from Pool*, so it reads like a pointer.
class poolref {
public:
    poolref() = default;
    poolref(Pool* pool); // implicit: handles are filled with `mb.pool = this`

    Pool* get() const; // the live pool with this id, or null
    operator Pool*() const { return get(); }
    Pool* operator->() const { return get(); }
    uint32_t id() const { return _id; }

private:
    uint32_t _id = 0; // id of the pool; 0 = none
};

// The handle of one block, a plain value copied freely (a copy names the
// same block). Stored as is in pool blocks:
//
//   offset  0: pool  uint32  id of the pool holding the block, 0 = none
//   offset  4: pid   int32   block id within that pool, -1 = no block
//   offset  8: size  uint32  block length in bytes
#pragma pack(push, 1)
struct POOLBUF {
    poolref pool;      // the pool that holds the block; null when none
    POOLID pid = -1;   // the block's id within that pool; -1 = no block
    POOLSIZE size = 0; // block length; set by the caller before Alloc
};
#pragma pack(pop)
static_assert(sizeof(POOLBUF) == 12, "POOLBUF is stored in pool blocks");

// Error codes left in _poolerr. One byte serves every pool: Pool itself and
// the memory pools leave the first three; the pools that keep their blocks
// in files (DiskPool, FilePool, GrowPool) add codes 1 to 9; the expanded-
// and extended-memory pools leave the status of the EMS manager or the
// error code of the XMS driver (dupscan/dos/emscodes.h, xmscodes.h).
enum : uint8_t {
    POOLERR_NONE = 0,      // success
    POOLERR_NOROOM = 1,    // the underlying memory had no room
    POOLERR_REFUSED = 255, // refused by the admission check (or no pool)
};

// Error codes of the file pools.
enum : uint8_t {
    POOLERR_CREATE = 1,   // a file could not be created (or its directory is too long)
    POOLERR_SEEK = 2,     // a seek did not reach its position
    POOLERR_DELETE = 3,   // a block's file could not be deleted
    POOLERR_NOBLOCK = 4,  // Read or Write on a handle holding no block of the pool
    POOLERR_OPEN = 5,     // a block's file could not be opened
    POOLERR_READ = 6,     // a read failed
    POOLERR_WRITE = 7,    // a write failed
    POOLERR_RANGE = 8,    // start + len beyond the block
    POOLERR_NOBUFFER = 9, // no memory buffer (or no heap)
};

class Pool {
public:
    Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Slot 0. Does not free blocks that are still out.
    virtual ~Pool();

    // Slot 1. Short upper-case name of the pool kind ("MEM"); null here.
    virtual const char* Name();

    // Slot 2. Lower-case type letter of the pool kind ('m'), by which the
    // pool chain selects pools; 0 here.
    virtual char Type();

    // Slot 3. Error code of the last operation that set one; _poolerr here.
    virtual int Error();

    // Slot 4. Allocates a block of mb.size bytes. On success fills mb.pool
    // and mb.pid and returns 0; on failure mb.pid is -1 and the result -1.
    // Here: only the admission check (clears the handle and _poolerr, then
    // refuses with 255 a size outside [MinSizeofBuf(), MaxSizeofBuf()] or
    // one that would bring Used() above MaxSum()). Every derived Alloc
    // calls it first.
    virtual int Alloc(POOLBUF& mb);

    // Slot 5. Changes the block's length to newsize, keeping the contents
    // up to the smaller length, by moving it to a new block through a
    // 1024-byte copy buffer. An empty handle gets a fresh block of newsize
    // bytes (from its pool, or this one when it names none). On failure
    // returns -1 and mb still holds the old block unchanged. Bytes beyond
    // the old length are not initialised. Pools do not override it.
    virtual int Realloc(POOLBUF& mb, POOLSIZE newsize);

    // Slot 6. Releases the block and sets mb.pid to -1 (mb.pool is kept).
    // A handle without a block: -1, nothing changes. -1 here.
    virtual int Free(POOLBUF& mb);

    // Slots 7, 8. Copy len bytes from the block at offset start into buf,
    // or from buf into the block. Fail (-1) on a null buf or a handle
    // without a block; memory and disk pools also fail when start + len
    // exceeds mb.size. -1 here.
    virtual int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);
    virtual int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);

    // Slot 9. 1 when Address gives a directly usable pointer; 0 here.
    virtual int IsMemory();

    // Slot 10. Pointer to the block's bytes, or null; null here.
    virtual POOLPTR Address(POOLBUF& mb);

    // Slot 11. How many more bytes the pool could hand out now; 0 here.
    virtual POOLSIZE Avail();

    // Slot 12. Avail() + Used().
    virtual POOLSIZE Total();

    // Slot 13. Bytes in blocks handed out and not freed; _sum here.
    virtual POOLSIZE Used();

    // Slot 14. Most bytes the pool may hand out in total; _maxsum here.
    virtual POOLSIZE MaxSum();

    // Slot 15. Largest block length accepted; _maxsize here.
    virtual POOLSIZE MaxSizeofBuf();

    // Slot 16. Smallest block length accepted; _minsize here.
    virtual POOLSIZE MinSizeofBuf();

    // Slot 17. Number of blocks handed out and not freed; _buffers here.
    virtual int Buffers();

    static POOLSIZE Minimum(POOLSIZE a, POOLSIZE b) { return a < b ? a : b; }
    static POOLSIZE Maximum(POOLSIZE a, POOLSIZE b) { return a > b ? a : b; }

    // True when len bytes at start lie inside a block of size bytes. Unlike
    // a plain start + len <= size it cannot wrap around.
    static bool InBlock(POOLSIZE start, unsigned len, POOLSIZE size) {
        return len <= size && start <= size - len;
    }

    // The id under which this pool is registered (never 0).
    uint32_t Id() const { return _poolid; }

    // The live pool registered under id, or null (also for 0).
    static Pool* FromId(uint32_t id);

protected:
    POOLSIZE _maxsum = 0;  // most bytes the pool may hand out in total
    POOLSIZE _minsize = 0; // smallest block length accepted
    POOLSIZE _maxsize = 0; // largest block length accepted
    int16_t _buffers = 0;  // blocks handed out and not freed
    POOLSIZE _sum = 0;     // total length of those blocks
    uint8_t _poolerr = 0;  // error of the last operation that sets it

private:
    uint32_t _poolid; // registry id, the form a handle stores
};
