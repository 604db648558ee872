// Moving the records of the file table into a new order, in place, with
// little host memory.
//
// The table keeps its records in pool pages on a chain, reached through a
// cache of 50 record copies that writes a modified copy back when its slot
// is needed. Finding a page costs nothing when it is the page found last,
// a walk forwards from there when it lies further on, and a walk from the
// start of the chain otherwise. So the records move window by window, in
// the order of their new places, with forward walks only:
//   1. read the window's present records, in order, into host memory;
//   2. sweep forwards over the places after the window that hold records
//      bound for it: take each such record, and put in its place one of
//      the window's own records that is bound further on;
//   3. write the window, in order.
// While steps 2 and 3 run, every cache slot but one is held locked on
// records they do not touch, so each record written reaches its page while
// that page is still the one found last. A window whose records are all in
// place already is skipped.
//
// Host memory: two 32-bit positions per record, and at most two windows of
// records.
#pragma once

#include <cstdint>
#include <vector>

#include "dupscan/pools/fileinfo.h"

// Puts the record now at from[p] at place p, for every p. from must be a
// permutation of 0 .. Elements() - 1; it is used up. window: records moved
// per round, best a whole number of pages of at least 50 records each.
void permute(dynarr_fileinfo_t& table, std::vector<int32_t>& from, int32_t window);

// For a run of writes in index order: before record k opens a page, reads
// records of the page before that are no longer cached, so that the
// modified copies of that page still cached go back while it is the page
// found last (and not after a walk from the start of the chain).
void settle(dynarr_fileinfo_t& table, int32_t k);
