// The paged table: an array of fixed-size records kept in pool blocks.
//
// Records are indexed by a signed 32-bit index and live in blocks of a Pool,
// so the table grows far beyond conventional memory. Each block starts with
// a dynlink header that chains the blocks and says which records it holds:
//
//   offset 0                20              20 + n x R
//   +-------+------+--------+-------+-------+-----+-------+--------+
//   | first | last | next   | rec   | rec   | ... | rec   | unused |
//   | int32 | int32| POOLBUF| first | +1    |     | last  |        |
//   +-------+------+--------+-------+-------+-----+-------+--------+
//
// with R the record size and n the records per block. Block b of the chain
// holds the records b x n to (b + 1) x n - 1. A header is written and read
// only by the table that made it, within one run.
//
// Beside the chain the table keeps, in host memory, a directory of its
// blocks: the handle of block b at entry b, changed together with the chain
// whenever a block is added or freed. It finds the block of any record
// without a walk. When host memory for it runs out, the table drops the
// directory and walks the chain instead, as it would without one; an empty
// table starts a new directory.
//
// Records are never used in place: every access copies the record into a
// slot of a 50-slot cache_array, and a modified copy reaches its block when
// its slot is taken for another record (least recently used first); copies
// evicted in order within one block are gathered and written together. Any
// access at or beyond the end extends the table to include it; that is how
// a caller appends. When a block cannot be had the access still returns a
// zero-filled copy, and the record count (Elements) is how the caller learns
// that the record is not in the table. A copy of an index beyond the end is
// never written back.
//
// Fatal conditions print one line on standard error and end the program
// with exit code 1: no cache or no pool ("dynarr: out of memory"), and every
// cache slot locked when another record is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dupscan/pools/cachearray.h"
#include "dupscan/pools/pool.h"

#pragma pack(push, 1)
struct dynlink {
    int32_t first; // index of the block's first record
    int32_t last;  // index of the block's last record
    POOLBUF next;  // the next block; pid -1 in the last block
};
#pragma pack(pop)
static_assert(sizeof(dynlink) == 20, "dynlink is the stored block header");

// The untyped table: all of the work, on records of a size fixed at
// construction. dynarr<T> below gives it its record type.
class dynarr_base {
public:
    static const uint16_t CACHESLOTS = 50; // record copies in the cache

    dynarr_base(Pool* pool, int32_t blocksize, uint16_t recsize);
    ~dynarr_base();
    dynarr_base(const dynarr_base&) = delete;
    dynarr_base& operator=(const dynarr_base&) = delete;

    int32_t Elements() const { return _elements; } // records in the table
    int32_t Size() const { return _size; }         // records the blocks hold
    int32_t BlockSize() const { return _blocksize; }
    int32_t ElemsPerBlock() const { return _elems_per_block; }

    // Sets the number of records, adding or freeing blocks. 0 success, -1
    // failure (a block could not be had or a header not moved); after a
    // failure the count is unchanged and the chain ends at its last good
    // block. Records beyond the old count hold unspecified bytes.
    int Resize(int32_t newsize);

    // Undoes one lock of the record; write nonzero marks it modified.
    void unlock(int32_t index, int write);

    // Walks the whole chain and checks it against the counts: block b holds
    // records b x n to (b + 1) x n - 1, there are Size() / n blocks, and
    // Elements() <= Size(); while the table has its directory, entry b is
    // the handle of block b. 0 when all holds, else -1.
    int check();

    cache_array* Cache() { return _cache; }        // the element cache, for inspection
    bool HasDirectory() const { return _indexed; } // blocks found without walks

    // How the directory gets its host memory: realloc by default. A test
    // puts a failing one here to see the table do without.
    static void* (*dirrealloc)(void* p, size_t bytes);

protected:
    // The cached copy of record index, locked once. Ends the program when
    // there is no cache or pool, or every slot is locked.
    uint8_t* lockrecord(int32_t index);
    // The copy, unlocked again: marked modified when write is nonzero.
    uint8_t* touch(int32_t index, int write);

private:
    cache_element* _lock(int32_t index);
    void evict();
    void writeback(int32_t index, const uint8_t* record);
    void flushrun();
    int extend(int32_t index);
    int ReadWrite(int32_t index, uint8_t* record, bool reading);
    int findindex(int32_t index, dynlink& link, POOLBUF& buf);
    int lookup(int32_t index, dynlink& link, POOLBUF& buf);
    int walk(int32_t index, dynlink& link, POOLBUF& buf);
    int readheader(POOLBUF& buf, dynlink& link);
    int writeheader(POOLBUF& buf, dynlink& link);
    int shrink(int32_t newsize);
    int grow(int32_t newsize);
    int addblock(dynlink& cur, POOLBUF& curbuf, bool linked);
    void freechain(POOLBUF buf, int32_t count);
    void forget(int32_t from);
    void adddirectory(POOLBUF block);
    void dropdirectory();
    int checkdirectory(int32_t block, const POOLBUF& buf) const;

    cache_array* _cache;      // the element cache; null when not obtained
    int32_t _size;            // capacity: records the allocated blocks hold
    int32_t _blocksize;       // bytes per block: records x record size + 20
    int32_t _elems_per_block; // records per block
    int32_t _elements;        // records in the table
    Pool* _pool;              // where new blocks come from
    POOLBUF _first;           // first block of the chain; pid -1 = none
    dynlink _c_link;          // memo: header of the block found last
    POOLBUF _c_buf;           // memo: handle of that block; pid -1 = none
    uint16_t _recsize;        // bytes per record
    POOLBUF* _pages;          // directory: handle of block b at entry b
    int32_t _pagecap;         // entries _pages has room for
    bool _indexed;            // the directory holds every block of the chain
    uint8_t* _run;            // write-backs held for one transfer; null = none
    int32_t _runfirst;        // index of the first held record
    int32_t _runcount;        // records held, all in the block of _runfirst
};

// A table of records of type T, a plain byte-copyable record.
template <class T> class dynarr : public dynarr_base {
public:
    // (blocksize - 20) / sizeof(T) records per block; the block length used
    // is that many records plus the header.
    dynarr(Pool* pool, int32_t blocksize) : dynarr_base(pool, blocksize, sizeof(T)) {}

    // The cached copy of record index, marked modified. Valid until its
    // slot is reused; the slot just used is the last to be reused.
    T* operator[](int32_t index) { return cast(touch(index, 1)); }

    // The same, not marked modified.
    T* read(int32_t index) { return cast(touch(index, 0)); }

    // The cached copy, kept in the cache until unlock(index, write).
    T* lock(int32_t index) { return cast(lockrecord(index)); }

private:
    static_assert(sizeof(T) <= 65535, "a record must fit a cache slot");
    static_assert(std::is_trivially_copyable_v<T>, "records are moved as bytes");
    static T* cast(uint8_t* p) { return reinterpret_cast<T*>(p); }
};
