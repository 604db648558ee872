// CContentKeySet: a set of 64-bit content keys in one flat table.
//
// A comparison's load walk keeps the key of every content it has stored
// (CLoadedFiles), one per file in a tree of distinct files, and asks for
// each later file whether its key is among them. This set keeps the bare
// keys in an open-addressing table, at most half full: 8 to 16 bytes a key,
// where a node-based set takes about 40, which at a million files is the
// largest part of the walk's memory after the file entries themselves.
//
// Keys 0 and 1 count as one key (0 marks a free slot): a set that answers
// for keys whose equality is only likely anyway loses nothing by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CContentKeySet {
public:
    void Insert(uint64_t nKey);
    bool Contains(uint64_t nKey) const;
    // Distinct keys inserted (0 and 1 as one).
    std::size_t Size() const { return m_nCount; }

private:
    std::size_t FindSlot(uint64_t nKey) const; // its slot, or the free one it would take
    void Grow();

    std::vector<uint64_t> m_slots; // a key, or 0 for a free slot; a power of two long, or empty
    std::size_t m_nCount = 0;      // slots in use
};
