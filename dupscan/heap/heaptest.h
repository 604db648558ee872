// Test helpers of the heap module: a coreheap over a store in memory that
// behaves like a file (writes past the end lengthen it, TooBig lengthens it
// to the size asked, brk cuts it), and access to the heap's inner state.
#pragma once

#include "dupscan/heap/coreheap.h"

#include <cstring>
#include <vector>

// Exposes the fields and header words of any coreheap store class.
template <class Heap> class heapprobe : public Heap {
public:
    using Heap::BlockIsFree;
    using Heap::brklvl;
    using Heap::bsize;
    using Heap::do_clear;
    using Heap::first;
    using Heap::FreeHeaderSize;
    using Heap::Heap;
    using Heap::last;
    using Heap::MoveBlock;
    using Heap::next_free;
    using Heap::prev_free;
    using Heap::prev_real;
    using Heap::rover;
    using Heap::set_bsize;
    using Heap::set_coreptr;
    using Heap::UsedHeaderSize;
};

// 8- and 16-byte headers, like the disk heap; the store may not grow beyond
// `limit` bytes.
class memstore : public coreheap {
public:
    std::vector<unsigned char> bytes; // the store
    int32_t limit = INT32_MAX;        // longest store TooBig accepts

    coreptr read(coreptr p, unsigned char* s, uint16_t length) override {
        if (p < 0 || size_t(p) + length > bytes.size())
            return 0;
        std::memcpy(s, bytes.data() + p, length);
        return p + length;
    }
    coreptr write(coreptr p, const unsigned char* s, uint16_t length) override {
        if (p < 0)
            return 0;
        if (size_t(p) + length > bytes.size())
            bytes.resize(size_t(p) + length);
        std::memcpy(bytes.data() + p, s, length);
        return p + length;
    }

protected:
    int brk(coreptr addr) override {
        int r = coreheap::brk(addr);
        if (r == 0)
            bytes.resize(size_t(addr));
        return r;
    }
    int UsedHeaderSize() override { return 8; }
    int FreeHeaderSize() override { return 16; }
    int TooBig(int32_t n) override {
        if (n > limit)
            return 1;
        if (bytes.size() < size_t(n))
            bytes.resize(size_t(n));
        return 0;
    }
};

typedef heapprobe<memstore> memheap;
