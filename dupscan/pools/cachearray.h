// The element cache: a fixed set of record copies with lock counts,
// modified flags and access stamps.
//
// The file table never touches a record in its page; it works on a copy in
// one of these slots. The cache only keeps the copies and their bookkeeping:
// which slot holds which index, which slots are locked, which differ from
// their page, and which was used least recently. Moving records between a
// slot and its page is the table's business.
//
// Stamps come from a 16-bit counter. When it reaches 65535 every slot is
// renumbered 0, 1, ... in slot order and counting goes on after them, so the
// slot stamped at that moment is still the newest.
//
// The slot array and the record buffers come from the far heap. A slot
// whose buffer could not be had is not part of the cache: the cache works
// with the slots it got, and has none when the slot array itself failed.
#pragma once

#include <cstdint>

// One slot of the cache.
struct cache_element {
    uint16_t _time;    // access stamp; larger is more recent
    int32_t _index;    // table index of the record held; -1 = slot free
    uint8_t* _data;    // the slot's own buffer of one record
    int16_t _locks;    // lock count; a locked slot is never evicted
    uint8_t _modified; // 1 when the copy must be written back
};

class cache_array {
public:
    cache_array(uint16_t sizeof_element, uint16_t maxelements);
    ~cache_array();
    cache_array(const cache_array&) = delete;
    cache_array& operator=(const cache_array&) = delete;

    // The stamp counter, then counts it up (renumbering the slots at 65535).
    uint16_t newtime();

    // The first slot in use holding index, with a fresh stamp; null if none.
    cache_element* find(int32_t index);

    // The first free slot; null when the cache is full.
    cache_element* alloc();

    // Takes a free slot for index: fresh stamp, unlocked, unmodified, its
    // buffer a copy of data (zero bytes when data is null). Null if full.
    cache_element* insert(int32_t index, const uint8_t* data);

    // The first slot holding index: an unlocked one is freed; a locked one
    // loses one lock, and is freed when that was the last.
    void remove(int32_t index);

    // Frees the slot at once, whatever its locks, without writing it back.
    void drop(cache_element* slot);

    // The unlocked slot in use with the smallest stamp (the last such in
    // slot order on equal stamps); null when every slot in use is locked.
    cache_element* eldest();

    bool isfull() const { return _elements >= _maxelements; }

    // Lock counting of a slot in use; unlock with write nonzero marks the
    // copy modified. Both ignore a null slot and an empty cache.
    void lock(cache_element* slot);
    void unlock(cache_element* slot, int write);
    int modified(const cache_element* slot) const;

    uint16_t sizeof_element() const { return _sizeof; }
    uint16_t maxelements() const { return _maxelements; }
    uint16_t elements() const { return _elements; }

    // The slots, for inspection: slot(i) for i below maxelements().
    cache_element* slot(uint16_t i) { return &_cache_buffers[i]; }

private:
    void takebuffers(uint16_t wanted);
    void free(cache_element* slot);

    uint16_t _time = 0;                      // stamp counter
    cache_element* _cache_buffers = nullptr; // the slots
    uint16_t _sizeof;                        // record size in bytes
    uint16_t _maxelements = 0;               // number of slots
    uint16_t _elements = 0;                  // slots in use
};
