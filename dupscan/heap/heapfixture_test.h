// Test helpers of the heap module: a coreheap over a store in memory that
// behaves like a file (writes past the end lengthen it, TooBig lengthens it
// to the size asked, brk cuts it), and access to the heap's inner state.
#pragma once

#include "dupscan/heap/coreheap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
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
    using Heap::TakeBuffer;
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

// A random run of alloc, free and realloc calls against a shadow copy of
// every live payload kept outside the heap. After each step: the heap is
// consistent, no two payloads overlap, every payload holds what was written
// into it, and storelength() equals the break.
template <class Heap, class StoreLength>
void stressheap(Heap& h, uint32_t seed, int steps, StoreLength storelength) {
    std::mt19937 rnd(seed);
    std::map<coreptr, std::vector<unsigned char>> live; // payload address -> bytes
    auto pick = [&] {
        auto it = live.begin();
        std::advance(it, rnd() % live.size());
        return it;
    };
    auto randomsize = [&]() -> int32_t {
        uint32_t r = rnd() % 100;
        if (r < 50)
            return 1 + rnd() % 64;
        if (r < 90)
            return 65 + rnd() % 2000;
        return 2065 + rnd() % 18000;
    };
    auto scribble = [&](coreptr a, std::vector<unsigned char>& shadow, size_t from) {
        for (size_t i = from; i < shadow.size(); ++i)
            shadow[i] = uint8_t(rnd());
        if (shadow.size() > from) {
            ASSERT_EQ(
                h.write(a + coreptr(from), shadow.data() + from, uint16_t(shadow.size() - from)),
                a + coreptr(shadow.size()));
        }
    };
    for (int step = 0; step < steps; ++step) {
        uint32_t op = rnd() % 100;
        if (live.empty() || (op < 45 && live.size() < 300)) {
            int32_t size = randomsize();
            coreptr a = h.alloc(size);
            ASSERT_GT(a, 0) << "step " << step;
            ASSERT_EQ(live.count(a), 0u) << "step " << step;
            std::vector<unsigned char>& shadow = live[a];
            shadow.resize(size_t(size));
            scribble(a, shadow, 0);
        } else if (op < 75) {
            auto it = pick();
            h.free(it->first);
            live.erase(it);
        } else {
            auto it = pick();
            int32_t size = rnd() % 10 == 0 ? 0 : randomsize();
            std::vector<unsigned char> shadow = it->second;
            int32_t room = (h.bsize(it->first - h.UsedHeaderSize()) & ~1) - h.UsedHeaderSize();
            coreptr a = h.realloc(it->first, size);
            if (size == 0) {
                ASSERT_EQ(a, 0);
                live.erase(it);
            } else if (a != 0) {
                live.erase(it);
                size_t kept = std::min(shadow.size(), size_t(size));
                shadow.resize(size_t(size));
                scribble(a, shadow, kept);
                live[a] = shadow;
            } else {
                ASSERT_LE(size, room) << "only a shrink within the block is refused";
            }
        }
        ASSERT_GT(h.heapcheck(), 0) << "step " << step;
        ASSERT_EQ(storelength(), int64_t(h.brklvl)) << "step " << step;
        coreptr end = h.first + h.UsedHeaderSize();
        for (auto& [a, shadow] : live) {
            ASSERT_GE(a, end) << "step " << step << ": payloads overlap";
            end = a + coreptr(shadow.size());
            ASSERT_LE(end, h.brklvl) << "step " << step;
            std::vector<unsigned char> back(shadow.size());
            ASSERT_EQ(h.read(a, back.data(), uint16_t(back.size())), end);
            ASSERT_EQ(back, shadow) << "step " << step << ": payload at " << a;
        }
    }
    for (auto& [a, shadow] : live)
        h.free(a);
    ASSERT_EQ(h.heapcheck(), 1);
}
