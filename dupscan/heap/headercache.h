// headercache: a write-through copy of the header words of a heap store.
//
// A store class whose accesses are slow (a file) keeps every header word it
// writes or reads here, so that the heap's walks over the block chain and
// the free list read memory. The store stays the store of record: the cache
// only holds words that were last written to, or read from, the store, and
// it forgets every word that a store write overlaps or a cut of the store
// removes. It knows nothing of the heap's layout beyond "4-byte words at
// store addresses".
//
// Lookups keep a finger on the last word found and try its neighbours
// first, so a walk in address order costs a step per word, not a search.
#pragma once

#include "dupscan/heap/coreheap.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class headercache {
public:
    // True, with the word in w, when the word at p is known.
    bool lookup(coreptr p, int32_t& w);

    // Records the word at p as the store now holds it.
    void store(coreptr p, int32_t w);

    // Forgets every word overlapping the len bytes at p.
    void overwrite(coreptr p, uint32_t len);

    // Forgets every word that reaches end or beyond (the store was cut).
    void cut(coreptr end);

private:
    typedef std::pair<coreptr, int32_t> entry; // word address, word

    size_t lowerbound(int64_t p) const;

    std::vector<entry> _words; // in address order
    size_t _finger = 0;        // index of the last word found or stored
};
