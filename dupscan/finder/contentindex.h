// A shortcut through long runs of recorded files of one length.
//
// Matching by content compares the file under test with every recorded
// file of its length, in table order, until one is equal. When many files
// share a length that scan is quadratic. This index keeps, for each long
// run of equal lengths it has seen, a digest of every member's first chunk
// (4096 bytes) and its measured length, made once per member. A member
// whose digest or length differs from the file under test cannot be equal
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
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dupscan/pools/fileinfo.h"

class contentindex {
public:
    // Runs shorter than this are scanned plainly.
    static constexpr int32_t MINRUN = 8;

    contentindex();
    ~contentindex();

    // The first record k in [left, right], in table order, for which the
    // name test passes (when byname is set) and equalfiles(filename,
    // record k) is 1; -1 when there is none.
    int32_t search(dynarr_fileinfo_t& table, int32_t left, int32_t right, const char* filename,
                   bool byname);

    void clear(); // forgets every run (after the table has changed)

private:
    struct digest {
        int64_t length; // measured length; -1 = could not be read
        uint64_t hash;  // of the first chunk
        bool operator==(const digest&) const = default;
    };
    struct digesthash {
        size_t operator()(const digest& d) const { return size_t(d.hash ^ uint64_t(d.length)); }
    };
    struct run {
        std::unordered_map<digest, std::vector<int32_t>, digesthash> members; // readable ones
        std::vector<int32_t> unread;                    // members that could not be read, in order
        std::unordered_map<std::string, digest> bypath; // readable ones by path
    };

    run& runat(dynarr_fileinfo_t& table, int32_t left, int32_t right);
    static digest digestof(const char* path);

    std::unordered_map<int32_t, std::unique_ptr<run>> _runs; // by first index
};

// The plain scan of [left, right] that contentindex::search stands in for.
int32_t plainscan(dynarr_fileinfo_t& table, int32_t left, int32_t right, const char* filename,
                  bool byname);
