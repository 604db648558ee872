// The Shell sort of the file table, on a column of lengths held in memory.
//
// The order in which the sort leaves records of equal length decides which
// record a search finds first, so the exchange sequence is fixed: gaps n/2,
// n/4, ..., 1; for each i from gap to n - 1, j = i - gap, and while j >= 0
// and key[j] > key[j + gap] the two are exchanged and j steps back by gap.
// Equal keys are never exchanged with each other directly. This module
// runs that sequence on the keys alone and says where each record goes;
// moving the records themselves is the caller's business.
#pragma once

#include <cstdint>
#include <vector>

// Sorts keys ascending (signed) by the sequence above and returns the
// permutation: element p of the result is the old position of the record
// that ends at position p.
std::vector<int32_t> shellsort(std::vector<int32_t>& keys);
