// The window pool: one memory window of at most 65532 bytes, handed out as
// the pool's only block.
//
// The window is given by the owner or allocated by the pool. The pool is
// idle (no block out) or busy (the window is out); Alloc and Free move it
// between the two, and the window's bytes are not cleared in between. The
// block id is the window's address in its far form (segment:offset), so a
// handle of another window names no block here. The window's length lives in
// _maxsize and _maxsum.
#pragma once

#include "dupscan/pools/pool.h"

class WinPool : public Pool {
public:
    // The window is winbuf, or a new far-heap block when winbuf is null
    // (then the pool frees it); its length is the smaller of size and
    // 65532, or 0 when the allocation failed.
    WinPool(POOLPTR winbuf, POOLSIZE size, int freeable, POOLSIZE minsize);
    // Releases the window when the pool is to free it.
    ~WinPool() override;

    const char* Name() override; // "WIN"
    char Type() override;        // 'w'

    // -1 while busy; then the admission check (minsize to the window
    // length). Without a window every request fails with error 1.
    int Alloc(POOLBUF& mb) override;

    // -1 when idle or when the handle is not the window's.
    int Free(POOLBUF& mb) override;

    // -1 for a null buf, when idle, for a handle not the window's, or when
    // len bytes at start are not inside the block.
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

    int IsMemory() override;               // 1
    POOLPTR Address(POOLBUF& mb) override; // the window for its handle, else null
    POOLSIZE Avail() override;             // 0 while busy, else Total()
    POOLSIZE Total() override;             // MaxSum(), the window length

private:
    POOLID windowid() const; // the block id of the window
    POOLPTR span(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);

    POOLPTR _winbuf;     // the window; null when none could be had
    int16_t _isfreeable; // the pool releases the window on destruction
};

// The free far-heap memory, at most 65532.
POOLSIZE WinPool_Avail();
