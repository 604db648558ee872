// A shortcut through long runs of recorded files of one length.
//
// Matching by content compares the file under test with every recorded
// file of its length, in table order, until one is equal. When many files
// share a length that scan is quadratic. This index keeps, for each long
// run of equal lengths it has seen, a digest of every member (its measured
// length and its first chunk of 4096 bytes), made once per member. A
// member whose digest differs from the file under test's cannot be equal
// and is skipped; every other member, and every member that could not be
// read when its digest was made, still goes through equalfiles in table
// order, so the bytes decide and the first equal record is the one the
// plain scan finds.
//
// Skipping stays sound while the run goes on: files only disappear during
// a run (deletions), and a member that disappears can match nothing but
// itself, which equalfiles is asked about whenever the file under test
// cannot be read. A file under test that is itself a member (the two
// expressions overlap) takes the member's digest: if it has gone since,
// only its own record can match, and that record carries the same digest.
// Files changed by others during a run are not tracked.
//
// A run costs 16 bytes per readable member in host memory (its digest,
// the hash of its path and its index, twice ordered) and 4 per unreadable
// one; paths stay in the table.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dupscan/pools/fileinfo.h"

class contentindex {
public:
    // Runs shorter than this are scanned plainly.
    static constexpr int32_t MINRUN = 2;

    contentindex();
    ~contentindex();

    // The first record k in [left, right], in table order, for which the
    // name test passes (when byname is set) and equalfiles(filename,
    // record k) is 1; -1 when there is none.
    // order, when given, maps each index to the record's place in the
    // table (a table sorted apart from its pages); indexes stay indexes.
    int32_t search(dynarr_fileinfo_t& table, int32_t left, int32_t right, const char* filename,
                   bool byname, const int32_t* order = nullptr);

    void clear(); // forgets every run (after the table has changed)

private:
    // Both hashes are folded to 32 bits: an equal digest only lets the
    // bytes decide, an equal path hash only lets the path text decide, so
    // a collision costs a comparison and never changes an answer.
    struct member {
        uint32_t digest; // of the measured length and the first chunk
        int32_t k;       // table index
    };
    struct pathkey {
        uint32_t pathhash; // of the recorded path
        int32_t at;        // position in members
    };
    struct run {
        std::vector<member> members; // readable ones, by digest, then index
        std::vector<pathkey> bypath; // the same, by path hash
        std::vector<int32_t> unread; // members that could not be read, in order
    };

    run& runat(dynarr_fileinfo_t& table, const int32_t* order, int32_t left, int32_t right);
    static bool ownd(dynarr_fileinfo_t& table, const int32_t* order, const run& r,
                     const char* filename, uint32_t& digest);
    static bool digestof(const char* path, uint32_t& digest);

    std::unordered_map<int32_t, std::unique_ptr<run>> _runs; // by first index
};

// The plain scan of [left, right] that contentindex::search stands in for.
int32_t plainscan(dynarr_fileinfo_t& table, int32_t left, int32_t right, const char* filename,
                  bool byname, const int32_t* order = nullptr);
