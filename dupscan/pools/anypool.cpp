// The pool chain: strategy letters, installation and forwarding.
#include "dupscan/pools/anypool.h"

#include "dupscan/pools/diskpool.h"
#include "dupscan/pools/emspool.h"
#include "dupscan/pools/filepool.h"
#include "dupscan/pools/growpool.h"
#include "dupscan/pools/hugepool.h"
#include "dupscan/pools/mempool.h"
#include "dupscan/pools/winpool.h"
#include "dupscan/pools/xmspool.h"

namespace {

const POOLSIZE LARGEST = 2147483647; // the largest signed 32-bit value

// Adding at most MAXPOOLS 32-bit figures in 64 bits cannot overflow, so the true sum arrives here
// and is cut once: 0xFFFFFFFF + 1 gives 0xFFFFFFFF, not 0.
POOLSIZE saturated(uint64_t sum) {
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : POOLSIZE(sum);
}

} // namespace

AnyPool::AnyPool() = default;

AnyPool::AnyPool(const char* strategy)
    : AnyPool(reinterpret_cast<const unsigned char*>(strategy)) {}

AnyPool::AnyPool(const unsigned char* strategy) {
    InstallPool(strategy);
}

AnyPool::~AnyPool() {
    for (int i = 0; i < _pools; ++i)
        delete _poollist[i];
}

void AnyPool::InstallPool(const char* strategy) {
    InstallPool(reinterpret_cast<const unsigned char*>(strategy));
}

void AnyPool::InstallPool(const unsigned char* strategy) {
    // CreatePool advances strategy by reference, which is what ends the loop. In "xzg" the z
    // yields null, which the Pool* overload ignores, and g is still installed.
    if (strategy != nullptr) {
        while (*strategy != '\0')
            InstallPool(CreatePool(strategy));
    }
    _poolerr = _pools != 0 ? POOLERR_NONE : POOLERR_REFUSED;
}

Pool* AnyPool::InstallPool(Pool* pool) {
    Pool* installed = nullptr;
    if (pool != nullptr) {
        // The count is tested before the store below, so _pools++ never indexes past the array.
        // From this call on the chain owns the pool, whether it is kept or deleted.
        if (_pools == MAXPOOLS || pool->Error() != 0) {
            delete pool;
        } else {
            _poollist[_pools++] = pool;
            installed = pool;
        }
    }
    // The code describes the chain, not this offer: refusing an eleventh pool still leaves
    // POOLERR_NONE.
    _poolerr = _pools != 0 ? POOLERR_NONE : POOLERR_REFUSED;
    return installed;
}

Pool* AnyPool::createfor(unsigned char letter) {
    switch (letter) {
    case 'd':
        return new DiskPool();
    case 'e':
        return new EmsPool(LARGEST, 1, LARGEST);
    case 'f':
        return new FilePool();
    case 'g':
        return new GrowPool();
    case 'h':
        return new HugePool(LARGEST, 1, LARGEST);
    case 'm':
        return new MemPool(LARGEST, 1, LARGEST);
    case 'w':
        return new WinPool(nullptr, 65532, 1, 1);
    case 'x':
        return new XmsPool(LARGEST, 1, LARGEST);
    default:
        return nullptr;
    }
}

Pool* AnyPool::CreatePool(const unsigned char*& strategy) {
    if (strategy == nullptr || *strategy == '\0')
        return nullptr;
    unsigned char letter = *strategy++;
    // Each l is consumed by one more recursive call, so "lhm" yields the HugePool and leaves
    // strategy at m. A lone "l" stops at the terminator and gives null.
    if (letter == 'l')
        return CreatePool(strategy);
    return createfor(letter);
}

const char* AnyPool::Name() {
    return "ANY";
}
char AnyPool::Type() {
    return 'a';
}

int AnyPool::Error() {
    // Asks the pools afresh instead of returning _poolerr, so a pool that fails after installation
    // counts too.
    for (int i = 0; i < _pools; ++i)
        if (_poollist[i]->Error() == 0)
            return 0;
    return -1;
}

int AnyPool::Alloc(POOLBUF& mb) {
    // Cleared first because an empty chain asks no pool; the caller then still gets a handle that
    // find() rejects.
    mb.pid = -1;
    mb.pool = nullptr;
    for (int i = 0; i < _pools; ++i)
        if (_poollist[i]->Alloc(mb) == 0)
            return 0;
    return -1;
}

Pool* AnyPool::find(const POOLBUF& mb) const {
    // The owner is only compared with the installed pools, and is called through only after a
    // match. A null owner ends the loop before its first pass.
    Pool* owner = mb.pool;
    for (int i = 0; owner != nullptr && i < _pools; ++i)
        if (_poollist[i] == owner)
            return owner;
    return nullptr;
}

int AnyPool::Free(POOLBUF& mb) {
    Pool* p = find(mb);
    return p ? p->Free(mb) : -1;
}

int AnyPool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    Pool* p = find(mb);
    return p ? p->Read(buf, start, len, mb) : -1;
}

int AnyPool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    Pool* p = find(mb);
    return p ? p->Write(buf, start, len, mb) : -1;
}

POOLSIZE AnyPool::Avail() {
    uint64_t sum = 0;
    for (int i = 0; i < _pools; ++i)
        sum += _poollist[i]->Avail();
    return saturated(sum);
}

POOLSIZE AnyPool::Total() {
    uint64_t sum = 0;
    for (int i = 0; i < _pools; ++i)
        sum += _poollist[i]->Total();
    return saturated(sum);
}

POOLSIZE AnyPool::Used() {
    uint64_t sum = 0;
    for (int i = 0; i < _pools; ++i)
        sum += _poollist[i]->Used();
    return saturated(sum);
}

POOLSIZE AnyPool::MaxSum() {
    // A block lies in one pool, so the limits do not add up: pools of 100 and 300 give 300. An
    // empty chain gives 0.
    POOLSIZE largest = 0;
    for (int i = 0; i < _pools; ++i)
        largest = Maximum(largest, _poollist[i]->MaxSum());
    return largest;
}
