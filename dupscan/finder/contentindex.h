// A shortcut through long runs of recorded files of one length.
//
// Matching by content compares the file under test with every recorded
// file of its length, in table order, until one is equal. When many files
// share a length that scan is quadratic. This index keeps, for each long
// run of equal lengths it has seen, a digest of every member (its measured
// length and its first chunk of 4096 bytes), made once per member, the
// members taken in the order the load pass met them (directory by
// directory, so each directory is looked up once for its files). A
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
// A caller that knows which record is the file under test's own (it has
// compared the recorded path text with the file's) says so: that member's
// digest is then taken by its index, and the member is accepted without
// reading its record, as equalfiles accepts one path text compared with
// itself. Runs are kept by a small number the caller gives each run.
//
// A run costs 12 bytes per readable member in host memory (its digest by
// index, and its digest and index ordered) and 4 per unreadable one; paths
// stay in the table. The hashes of the members' paths (8 bytes more per
// readable member) are made only once a search has to find the file under
// test by its path.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dupscan/pools/fileinfo.h"

namespace dos {
class diropener;
}

class contentindex {
public:
    // Runs shorter than this are scanned plainly: a pair costs the plain
    // scan one comparison at most, no more than digesting its two members.
    static constexpr int32_t MINRUN = 3;

    contentindex();
    ~contentindex();

    // The first record k in [left, right], in table order, for which the
    // name test passes (when byname is set) and equalfiles(filename,
    // record k) is 1; -1 when there is none.
    // order, when given, maps each index to the record's place in the
    // table (a table sorted apart from its pages); indexes stay indexes.
    // id names the run (the same id for the same run; -1: left names it);
    // own, when not -1, is the index of a record whose path text is
    // exactly filename.
    int32_t search(dynarr_fileinfo_t& table, int32_t left, int32_t right, const char* filename,
                   bool byname, const int32_t* order = nullptr, int32_t id = -1, int32_t own = -1);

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
        int32_t left;                // index of the first member
        std::vector<uint32_t> byk;   // digest of each index - left (0 when unread)
        std::vector<member> members; // readable ones, by digest, then index
        std::vector<pathkey> bypath; // the same, by path hash; made on first need
        std::vector<int32_t> unread; // members that could not be read, in order
    };

    run& runat(dynarr_fileinfo_t& table, const int32_t* order, int32_t left, int32_t right,
               int32_t id, bool withpaths);
    static void hashpaths(dynarr_fileinfo_t& table, const int32_t* order, run& r,
                          const std::vector<uint32_t>& hashes);
    static bool mydigest(dynarr_fileinfo_t& table, const int32_t* order, run& r,
                         const char* filename, int32_t own, uint32_t& digest);
    static bool ownd(dynarr_fileinfo_t& table, const int32_t* order, run& r, const char* filename,
                     uint32_t& digest);
    static bool digestof(const char* path, uint32_t& digest, dos::diropener* opener = nullptr);

    std::vector<std::unique_ptr<run>> _runs; // by id
};

// The plain scan of [left, right] that contentindex::search stands in for.
int32_t plainscan(dynarr_fileinfo_t& table, int32_t left, int32_t right, const char* filename,
                  bool byname, const int32_t* order = nullptr);
