// The block table of the far-heap pools: 32-bit block ids for host blocks.
//
// A handle carries its block id in 32 bits, too few for a host address, so
// a pool whose blocks are host memory enters each block here and hands out
// the entry's number instead. The table maps an id to the block's address
// and allocated length; an id that was removed, or that the table never
// handed out, names no block. Removed ids are handed out again before the
// table grows.
//
// The table neither allocates nor frees the blocks, and it does not know
// which pool a handle belongs to: the pool checks that before asking it.
#pragma once

#include <vector>

#include "dupscan/pools/pool.h"

class blocktable {
public:
    struct block {
        POOLPTR address; // the block's bytes; null = id not in use
        POOLSIZE size;   // length allocated
    };

    // Enters a block of size bytes at address (not null); returns its id.
    POOLID Add(POOLPTR address, POOLSIZE size);

    // The block with this id, or null when the id names none.
    const block* Find(POOLID id) const;

    // Takes the block with this id out of the table, freeing the id for
    // reuse; nothing happens for an id naming no block.
    void Remove(POOLID id);

    // The bytes [start, start + len) of the block with this id, or null when
    // the id names no block or the range passes its allocated length.
    POOLPTR Span(POOLID id, POOLSIZE start, unsigned len) const;

private:
    std::vector<block> _blocks;   // entries, indexed by id
    std::vector<POOLID> _freeids; // ids of removed entries, for reuse
};
