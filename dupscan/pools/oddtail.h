// The last byte of an odd-length transfer in the expanded- and
// extended-memory pools.
//
// Those pools move bytes in even numbers only (the XMS move needs an even
// length, and the EMS pool keeps to the same rule), so an odd request moves
// all but its last byte directly and that byte through a 2-byte transfer of
// the pool's own Read (and, for a write, Write back). The 2-byte transfer
// starts at the byte itself, or one byte earlier when the byte after it
// lies outside the block, so that a request ending at a block's very last
// byte succeeds. Bytes outside the request are read and written back as
// they were.
#pragma once

#include <cstdint>

#include "dupscan/pools/pool.h"

// Reads byte `start + len - 1` of an odd request into buf[len - 1]; the
// block has `extent` bytes. 0 ok, -1 when the pool's Read fails.
int oddtail_read(Pool& pool, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb,
                 uint64_t extent);

// Writes buf[len - 1] to byte `start + len - 1` by reading the 2-byte
// transfer, merging the byte and writing it back. 0 ok, -1 on failure.
int oddtail_write(Pool& pool, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb,
                  uint64_t extent);
