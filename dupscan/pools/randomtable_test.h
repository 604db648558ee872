// A randomized check of the file table over any pool.
//
// RunRandomTable builds a dynarr<fileinfo> on the given pool and runs a
// long random mix of appends, reads, rewrites, locked edits and resizes,
// comparing every record with a plain vector that models the table. It is
// meant for every pool the table may sit on: a pool whose blocks run out
// part-way is welcome, because the check then covers the failure paths as
// well. After every step it requires:
//   - only an append that needs a new block may fail, and then it leaves
//     Elements() as it was; a failed Resize returns
//     -1 and leaves Elements() as it was; every record below Elements()
//     still reads back as last written;
//   - the chain walks clean and the block directory matches it
//     (dynarr::check), and the blocks the table holds
//     are exactly the bytes the pool reports in use beyond what it had
//     before the run (so the pool must serve no one else meanwhile);
//   - after the table is destroyed, the pool's Used() is back where it was.
// Failures are reported through GoogleTest (ADD_FAILURE), so call it from
// a test body; the result tells how many operations the pool refused.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "dupscan/pools/fileinfo.h"

namespace tabletest {

struct outcome {
    int appends = 0;         // appends tried
    int failedappends = 0;   // appends the table could not take
    int resizes = 0;         // resizes tried
    int failedresizes = 0;   // resizes that returned -1
    int32_t maxelements = 0; // the largest record count reached
};

// The record for (index, version): a length and a path both derived from
// them, so a record read from the wrong place or an old version shows.
inline fileinfo makerecord(int32_t index, uint32_t version) {
    fileinfo r;
    std::memset(&r, 0, sizeof r);
    r.size = int32_t(index * 7919 + version);
    std::snprintf(r.fullname, sizeof r.fullname, "C:\\T%d\\F%u.DAT", int(index), unsigned(version));
    return r;
}

inline bool same(const fileinfo& a, const fileinfo& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class randomtable {
public:
    randomtable(Pool* pool, uint32_t seed, int32_t blocksize)
        : _pool(pool), _used0(pool->Used()), _rng(seed), _table(pool, blocksize) {}

    outcome run(int steps) {
        for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            onestep();
            consistent(step);
            if (step % 500 == 0)
                compareall(step);
        }
        compareall(steps);
        return _out;
    }

private:
    void onestep() {
        unsigned op = pick(100);
        if (op < 45)
            append();
        else if (op < 70)
            readone();
        else if (op < 85)
            rewrite(false);
        else if (op < 92)
            rewrite(true);
        else
            resize();
        _out.maxelements = std::max(_out.maxelements, _table.Elements());
    }

    void append() {
        int32_t i = _table.Elements();
        fileinfo r = makerecord(i, ++_version);
        *_table[i] = r;
        ++_out.appends;
        if (_table.Elements() == i + 1) {
            _model.push_back(r);
            return;
        }
        ++_out.failedappends;
        EXPECT_EQ(_table.Elements(), i) << "a failed append must leave the count";
        EXPECT_EQ(_table.Size(), i) << "only an append that needs a new block may fail";
    }

    void readone() {
        if (_model.empty())
            return;
        int32_t k = int32_t(pick(unsigned(_model.size())));
        expectrecord(k, *_table.read(k), "read");
    }

    void rewrite(bool locked) {
        if (_model.empty())
            return;
        int32_t k = int32_t(pick(unsigned(_model.size())));
        fileinfo r = makerecord(k, ++_version);
        if (locked) {
            *_table.lock(k) = r;
            _table.unlock(k, 1);
        } else {
            *_table[k] = r;
        }
        _model[k] = r;
    }

    // New sizes cluster around the present count, now and then jumping by
    // several blocks or down to 0.
    void resize() {
        int32_t n = _table.Elements();
        int32_t epb = _table.ElemsPerBlock();
        int32_t newsize;
        switch (pick(8)) {
        case 0:
            newsize = 0;
            break;
        case 1:
        case 2:
            newsize = n + int32_t(pick(unsigned(3 * epb)));
            break;
        default:
            newsize = int32_t(pick(unsigned(n + epb)));
        }
        ++_out.resizes;
        if (_table.Resize(newsize) != 0) {
            ++_out.failedresizes;
            EXPECT_EQ(_table.Elements(), n) << "a failed resize must leave the count";
            return;
        }
        EXPECT_EQ(_table.Elements(), newsize);
        _model.resize(size_t(newsize));
    }

    void expectrecord(int32_t k, const fileinfo& got, const char* what) {
        const std::optional<fileinfo>& want = _model[size_t(k)];
        if (want && !same(*want, got))
            ADD_FAILURE() << what << " of record " << k << ": got \"" << got.fullname
                          << "\", want \"" << want->fullname << "\"";
    }

    void consistent(int step) {
        ASSERT_EQ(size_t(_table.Elements()), _model.size()) << "step " << step;
        ASSERT_EQ(_table.check(), 0) << "chain broken at step " << step;
        POOLSIZE blocks = POOLSIZE(_table.Size() / _table.ElemsPerBlock());
        ASSERT_EQ(_pool->Used() - _used0, blocks * POOLSIZE(_table.BlockSize())) << "step " << step;
    }

    void compareall(int step) {
        SCOPED_TRACE(::testing::Message() << "full compare at step " << step);
        for (int32_t k = 0; k < int32_t(_model.size()); ++k)
            expectrecord(k, *_table.read(k), "scan");
    }

    unsigned pick(unsigned n) { return n ? unsigned(_rng() % n) : 0; }

    Pool* _pool;                                 // the pool under test
    POOLSIZE _used0;                             // its Used() before the run
    std::mt19937 _rng;                           // the random source
    dynarr_fileinfo_t _table;                    // the table under test
    std::vector<std::optional<fileinfo>> _model; // records; empty = unspecified
    uint32_t _version = 0;                       // makes every write distinct
    outcome _out;                                // what happened
};

// Runs `steps` random operations on a fresh table over pool, with blocks of
// blocksize bytes, and checks that destroying the table gives every block
// back. Small blocks make many of them, so chain walks and block changes
// come often.
inline outcome RunRandomTable(Pool* pool, uint32_t seed, int steps, int32_t blocksize = 16384) {
    POOLSIZE used0 = pool->Used();
    outcome out;
    {
        randomtable t(pool, seed, blocksize);
        out = t.run(steps);
    }
    EXPECT_EQ(pool->Used(), used0) << "destroying the table must free its blocks";
    return out;
}

} // namespace tabletest
