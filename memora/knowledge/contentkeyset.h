// CContentKeySet: a set of 64-bit content keys in one flat table, each key
// with a mark.
//
// A comparison's load walk keeps the key of every content it has stored
// (CLoadedFiles), one per file in a tree of distinct files, and asks for
// each later file whether its key is among them; the mark names the file
// whose record it kept back, if any. This set keeps the bare keys in an
// open-addressing table, at most half full, and the marks beside them: 12
// to 24 bytes a key, where a node-based set takes about 40 for the key
// alone, which at a million files is the largest part of the walk's memory
// after the file entries themselves.
//
// Keys 0 and 1 count as one key (0 marks a free slot): a set that answers
// for keys whose equality is only likely anyway loses nothing by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CContentKeySet {
public:
    enum : int32_t { NoMark = -1 };

    // Adds the key, with no mark when it is new; a key held keeps its mark.
    void Insert(uint64_t nKey);
    // Adds the key and marks it with nMark (0 up).
    void Mark(uint64_t nKey, int32_t nMark);
    bool Contains(uint64_t nKey) const;
    // The key's mark, or NoMark; the key stays, without a mark.
    int32_t TakeMark(uint64_t nKey);
    // Every mark, in no order; the keys stay, without marks.
    std::vector<int32_t> TakeAllMarks();
    // Distinct keys inserted (0 and 1 as one).
    std::size_t Size() const { return m_nCount; }

private:
    std::size_t FindSlot(uint64_t nKey) const; // its slot, or the free one it would take
    std::size_t Add(uint64_t nKey);            // its slot, taken when it was free
    void Grow();

    std::vector<uint64_t> m_slots; // a key, or 0 for a free slot; a power of two long, or empty
    std::vector<int32_t> m_marks;  // the mark of each slot's key
    std::size_t m_nCount = 0;      // slots in use
    std::size_t m_nMarked = 0;     // keys with a mark
};
