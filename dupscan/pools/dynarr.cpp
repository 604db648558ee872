// The paged table (see dynarr.h).
#include "dupscan/pools/dynarr.h"

#include "dupscan/dos/exitcodes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const int32_t HEADER = sizeof(dynlink); // bytes of the block header

[[noreturn]] void fatal(const char* message) {
    std::fputs(message, stderr);
    std::exit(EXITCODE_FATAL);
}

[[noreturn]] void assertfailed(const char* expr, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file DYNARR, line %d\n", expr, line);
    std::abort();
}

POOLPTR bytes(dynlink& link) {
    return reinterpret_cast<POOLPTR>(&link);
}

bool samebuf(const POOLBUF& a, const POOLBUF& b) {
    return a.pool.id() == b.pool.id() && a.pid == b.pid && a.size == b.size;
}

} // namespace

void* (*dynarr_base::dirrealloc)(void* p, size_t bytes) = std::realloc;

dynarr_base::dynarr_base(Pool* pool, int32_t blocksize, uint16_t recsize)
    : _cache(new (std::nothrow) cache_array(recsize, CACHESLOTS)), _size(0),
      _elems_per_block(recsize ? (blocksize - HEADER) / recsize : 0), _elements(0),
      _pool(pool), _c_link{0, -1, POOLBUF()}, _recsize(recsize), _pages(nullptr), _pagecap(0),
      _indexed(true), _run(nullptr), _runfirst(0), _runcount(0) {
    _blocksize = _elems_per_block * recsize + HEADER;
    if (_elems_per_block > 0)
        _run = new (std::nothrow) uint8_t[size_t(_elems_per_block) * recsize];
}

dynarr_base::~dynarr_base() {
    _runcount = 0; // the blocks go unwritten, like the cached copies
    Resize(0);
    delete[] _run;
    std::free(_pages);
    delete _cache;
}

uint8_t* dynarr_base::lockrecord(int32_t index) {
    return _lock(index)->_data;
}

uint8_t* dynarr_base::touch(int32_t index, int write) {
    cache_element* e = _lock(index);
    _cache->unlock(e, write);
    return e->_data;
}

void dynarr_base::unlock(int32_t index, int write) {
    if (_cache)
        _cache->unlock(_cache->find(index), write);
}

// Brings record index into the cache and locks it.
cache_element* dynarr_base::_lock(int32_t index) {
    if (index < 0)
        assertfailed("index >= 0", __LINE__);
    if (_cache == nullptr || _cache->maxelements() == 0 || _pool == nullptr)
        fatal("dynarr: out of memory\n");
    cache_element* e = _cache->find(index);
    if (e != nullptr) {
        if (index >= _elements)
            extend(index);
        _cache->lock(e);
        return e;
    }
    if (_cache->isfull())
        evict();
    e = _cache->insert(index, nullptr);
    if (_runfirst <= index && index < _runfirst + _runcount)
        flushrun();
    ReadWrite(index, e->_data, true);
    _cache->lock(e);
    return e;
}

// Frees the least recently used unlocked slot, writing it back first when
// it is modified and its record is in the table.
void dynarr_base::evict() {
    cache_element* e = _cache->eldest();
    if (e == nullptr)
        fatal("dynarr: no free cache element (perhaps all locked)\n");
    if (_cache->modified(e) && e->_index < _elements)
        writeback(e->_index, e->_data);
    _cache->remove(e->_index);
}

// Writes a copy back to its record, holding it in the run of write-backs
// when it continues the run in the same block, so that copies evicted in
// order reach their block in one transfer. Without a run buffer every copy
// is written at once.
void dynarr_base::writeback(int32_t index, const uint8_t* record) {
    if (_run == nullptr) {
        ReadWrite(index, const_cast<uint8_t*>(record), false);
        return;
    }
    if (_runcount > 0 && (index != _runfirst + _runcount || index % _elems_per_block == 0))
        flushrun();
    if (_runcount == 0)
        _runfirst = index;
    std::memcpy(_run + size_t(_runcount) * _recsize, record, _recsize);
    if (++_runcount == _elems_per_block - _runfirst % _elems_per_block)
        flushrun();
}

// Writes the run of held write-backs to its block. A failed write is lost
// as a failed write-back of one copy is.
void dynarr_base::flushrun() {
    if (_runcount == 0)
        return;
    dynlink link;
    POOLBUF buf;
    int32_t count = _runcount;
    _runcount = 0;
    if (findindex(_runfirst, link, buf) != 0 || buf.pool == nullptr)
        return;
    POOLSIZE start = POOLSIZE(_runfirst - link.first) * _recsize + HEADER;
    buf.pool->Write(_run, start, POOLSIZE(count) * _recsize, buf);
}

// Takes a cached record whose earlier extension failed into the table.
int dynarr_base::extend(int32_t index) {
    if (index >= _size && Resize(index + 1) != 0)
        return -1;
    if (index >= _elements)
        _elements = index + 1;
    return 0;
}

// Moves one record between a copy and its block, extending the table to it.
int dynarr_base::ReadWrite(int32_t index, uint8_t* record, bool reading) {
    if (index >= _size && Resize(index + 1) != 0)
        return -1;
    dynlink link;
    POOLBUF buf;
    if (findindex(index, link, buf) != 0)
        return -1;
    POOLSIZE start = POOLSIZE(index - link.first) * _recsize + HEADER;
    if (index >= _elements)
        _elements = index + 1;
    Pool* pool = buf.pool;
    if (pool == nullptr)
        return -1;
    return reading ? pool->Read(record, start, _recsize, buf)
                   : pool->Write(record, start, _recsize, buf);
}

int dynarr_base::readheader(POOLBUF& buf, dynlink& link) {
    Pool* pool = buf.pool;
    return pool ? pool->Read(bytes(link), 0, HEADER, buf) : -1;
}

int dynarr_base::writeheader(POOLBUF& buf, dynlink& link) {
    Pool* pool = buf.pool;
    return pool ? pool->Write(bytes(link), 0, HEADER, buf) : -1;
}

// The header and handle of the block holding index, from the memo, the
// directory or a walk of the chain; found, they become the memo.
int dynarr_base::findindex(int32_t index, dynlink& link, POOLBUF& buf) {
    if (_c_buf.pid != -1 && _c_link.first <= index && index <= _c_link.last) {
        link = _c_link;
        buf = _c_buf;
        return 0;
    }
    if ((_indexed ? lookup(index, link, buf) : walk(index, link, buf)) != 0)
        return -1;
    _c_link = link;
    _c_buf = buf;
    return 0;
}

// The block from the directory. Its header is not read: first and last
// follow from its place, next is the directory's next entry (no block after
// the last, whatever a stale header there says).
int dynarr_base::lookup(int32_t index, dynlink& link, POOLBUF& buf) {
    int32_t blocks = _size / _elems_per_block;
    int32_t b = index / _elems_per_block;
    if (index < 0 || b >= blocks)
        return -1;
    int32_t first = b * _elems_per_block;
    link = dynlink{first, first + _elems_per_block - 1, b + 1 < blocks ? _pages[b + 1] : POOLBUF()};
    buf = _pages[b];
    return 0;
}

// The block by a walk of the chain, reading one header per block. Past the
// memo's block the walk goes on from there, so reading the table forwards
// reads each header once. The walk visits no more blocks than the table
// has, so the stale next of a last block is never followed.
int dynarr_base::walk(int32_t index, dynlink& link, POOLBUF& buf) {
    POOLBUF b = _first;
    int32_t n = _size / _elems_per_block;
    if (_c_buf.pid != -1 && index > _c_link.last) {
        b = _c_link.next;
        n -= (_c_link.last + 1) / _elems_per_block;
    }
    for (; n > 0 && b.pid != -1; --n) {
        dynlink h;
        if (readheader(b, h) != 0)
            return -1;
        if (h.first <= index && index <= h.last) {
            link = h;
            buf = b;
            return 0;
        }
        b = h.next;
    }
    return -1;
}

int dynarr_base::check() {
    if (_elements < 0 || _elements > _size)
        return -1;
    if (_size == 0)
        return _first.pid == -1 ? 0 : -1;
    if (_elems_per_block <= 0 || _size % _elems_per_block != 0)
        return -1;
    POOLBUF b = _first;
    for (int32_t n = 0; n < _size / _elems_per_block; ++n) {
        dynlink h;
        if (b.pid == -1 || readheader(b, h) != 0)
            return -1;
        if (h.first != n * _elems_per_block || h.last != h.first + _elems_per_block - 1)
            return -1;
        if (checkdirectory(n, b) != 0)
            return -1;
        b = h.next;
    }
    return 0;
}

// 0 when the directory is off or holds buf as the handle of the block.
int dynarr_base::checkdirectory(int32_t block, const POOLBUF& buf) const {
    if (!_indexed)
        return _pages == nullptr ? 0 : -1;
    if (block >= _pagecap || !samebuf(_pages[block], buf))
        return -1;
    return 0;
}

int dynarr_base::Resize(int32_t newsize) {
    if (_elems_per_block <= 0 || newsize < 0)
        return -1;
    flushrun();
    int64_t blocks = (int64_t(newsize) + _elems_per_block - 1) / _elems_per_block;
    int64_t capacity = blocks * _elems_per_block;
    if (capacity == _size) {
        forget(newsize);
        _elements = newsize;
        return 0;
    }
    return capacity < _size ? shrink(newsize) : grow(newsize);
}

int dynarr_base::shrink(int32_t newsize) {
    int32_t oldblocks = _size / _elems_per_block;
    POOLBUF tofree;
    if (newsize == 0) {
        tofree = _first;
        _first = POOLBUF();
        _size = 0;
        _indexed = true; // an empty directory is in step with the empty chain
    } else {
        dynlink link;
        POOLBUF buf;
        if (findindex(newsize - 1, link, buf) != 0)
            return -1;
        tofree = link.next;
        _size = link.last + 1;
    }
    freechain(tofree, oldblocks - _size / _elems_per_block);
    _c_buf = POOLBUF();
    forget(newsize);
    _elements = newsize;
    return 0;
}

// Frees count blocks of the chain starting at buf. A header that cannot be
// read ends the walk; its block is still freed.
void dynarr_base::freechain(POOLBUF buf, int32_t count) {
    for (; count > 0 && buf.pid != -1; --count) {
        Pool* pool = buf.pool;
        if (pool == nullptr)
            return;
        dynlink h;
        bool next = readheader(buf, h) == 0;
        pool->Free(buf);
        if (!next)
            return;
        buf = h.next;
    }
}

int dynarr_base::grow(int32_t newsize) {
    dynlink cur{0, -1, POOLBUF()};
    POOLBUF curbuf;
    bool linked = _size > 0;
    if (linked && findindex(_size - 1, cur, curbuf) != 0)
        return -1;
    while (cur.last < newsize - 1) {
        if (addblock(cur, curbuf, linked) != 0)
            return -1;
        linked = true;
    }
    _elements = newsize;
    return 0;
}

// Appends one block after cur (the last block, if linked). The new block's
// header is written before the block is linked, so the chain never leads
// to a block without one. On failure the chain ends at cur.
int dynarr_base::addblock(dynlink& cur, POOLBUF& curbuf, bool linked) {
    if (int64_t(cur.last) + _elems_per_block > INT32_MAX)
        return -1;
    dynlink fresh{cur.last + 1, cur.last + _elems_per_block, POOLBUF()};
    POOLBUF block;
    block.size = POOLSIZE(_blocksize);
    cur.next = POOLBUF();
    if (_pool->Alloc(block) != 0 || writeheader(block, fresh) != 0) {
        if (block.pid != -1)
            block.pool->Free(block);
        if (linked)
            writeheader(curbuf, cur);
        return -1;
    }
    if (linked) {
        cur.next = block;
        if (writeheader(curbuf, cur) != 0) {
            block.pool->Free(block);
            return -1;
        }
    } else {
        _first = block;
    }
    adddirectory(block);
    cur = fresh;
    curbuf = block;
    _size = fresh.last + 1;
    _c_link = fresh;
    _c_buf = block;
    return 0;
}

// Enters the block just linked at the end of the chain into the directory,
// or drops the directory when it cannot be made room for.
void dynarr_base::adddirectory(POOLBUF block) {
    if (!_indexed)
        return;
    int32_t b = _size / _elems_per_block;
    if (b >= _pagecap) {
        int32_t cap = _pagecap ? 2 * _pagecap : 16;
        void* grown = dirrealloc(_pages, size_t(cap) * sizeof(POOLBUF));
        if (grown == nullptr) {
            dropdirectory();
            return;
        }
        _pages = static_cast<POOLBUF*>(grown);
        _pagecap = cap;
    }
    _pages[b] = block;
}

// From now on blocks are found by walking the chain.
void dynarr_base::dropdirectory() {
    std::free(_pages);
    _pages = nullptr;
    _pagecap = 0;
    _indexed = false;
}

// Drops every cached copy of a record at or beyond from, unwritten.
void dynarr_base::forget(int32_t from) {
    if (_cache == nullptr)
        return;
    for (uint16_t i = 0; i < _cache->maxelements(); ++i) {
        cache_element* e = _cache->slot(i);
        if (e->_index >= from)
            _cache->drop(e);
    }
}
