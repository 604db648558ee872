// The load pass: the walker that fills the file table, and the table's
// sort and search.
//
// LoadTree walks the first directory expression and appends one fileinfo
// (length, full path) per accepted file to the file table, which it owns.
// The table lives in pages of 16256 bytes (123 records) on the pool chain
// anypool. After the pass the table is sorted by length (sorttree): the
// records stay in their pages and a column of their places in sorted order
// is kept in host memory. The compare pass asks searchequal for the first
// record that matches a file, and reads it with record().
//
// Every callback polls the keyboard; ESC empties the table and stops the
// walk, so that no compare pass follows. When an append does not grow the
// table by one record (the pool chain has no storage left), the walk stops
// and full() says so; the table is then not to be used.
#pragma once

#include <cstdint>
#include <vector>

#include "dupscan/dirtree/dirtree.h"
#include "dupscan/finder/contentindex.h"
#include "dupscan/pools/fileinfo.h"

class LoadTree : public dirtree {
public:
    static constexpr int32_t BLOCKSIZE = 16384; // asked of the pool per page

    LoadTree(); // an empty table on anypool
    ~LoadTree() override;

    int found(const char* fullname) override; // appends the file's record
    int entering(const char* path) override;  // polls the keyboard

    int32_t count();                    // records in the table; 0 without a table
    dynarr_fileinfo_t* Tree();          // the table; null when it could not be made
    bool full() const { return _full; } // an append failed

    // Sorts the table by length, ascending, by the fixed Shell-sort
    // sequence (shellsort.h). Host memory: the places in sorted order, and
    // each length with the start of its run; while sorting, a column of
    // lengths besides.
    void sorttree();

    // The record at index k of the table in its present order: sorted
    // once sorttree has run, as appended before.
    const fileinfo* record(int32_t k);

    // The index of the first record that matches the file under the match
    // flags (finder.h), or -1. Content matching needs the sorted table.
    // place, when not -1, is where the file's own record would lie if the
    // load pass appended it as the place-th record (a second walk of the
    // same listings): when that record's path text is the file's, its
    // record is known without a search by path.
    int32_t searchequal(const char* filename, int32_t size, int32_t place = -1);

    // Off: content matching scans every record of a length plainly, as
    // contentindex stands in for. For comparing the two.
    static bool fastscan;

private:
    int32_t searchcontent(const char* filename, int32_t size, int32_t place);
    int32_t ownindex(const char* filename, int32_t place);
    int32_t searchname(const char* filename, int32_t size);
    int32_t searchlength(int32_t size);
    bool findrun(int32_t size, int32_t& left, int32_t& right, int32_t* run = nullptr);
    int32_t sizeat(int32_t k);
    bool sorted();            // sorttree has run
    int32_t place(int32_t k); // the page place of the record at index k
    int abort();

    dynarr_fileinfo_t* tree;       // the file table, owned
    bool _full = false;            // an append did not take
    std::vector<int32_t> _loaded;  // lengths in the order the load pass appended them
    bool _sorted = false;          // sorttree has run
    std::vector<int32_t> _lengths; // each length of the sorted table once, ascending
    std::vector<int32_t> _starts;  // index where the run of each length starts, then count()
    std::vector<int32_t> _order;   // page place of each record in table order, once sorted
    std::vector<int32_t> _indexof; // index in table order of each page place, once sorted
    contentindex _index;           // digests of long runs of one length
};
