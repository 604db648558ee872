// The block table: a vector of entries and a stack of ids to reuse.
#include "dupscan/pools/blocktable.h"

#include <cstddef>

POOLID blocktable::Add(POOLPTR address, POOLSIZE size) {
    POOLID id;
    // The id removed last is reused first. Either branch leaves id indexing an existing entry for
    // the assignment below.
    if (!_freeids.empty()) {
        id = _freeids.back();
        _freeids.pop_back();
    } else {
        id = POOLID(_blocks.size());
        _blocks.push_back(block{});
    }
    _blocks[id] = block{address, size};
    return id;
}

const blocktable::block* blocktable::Find(POOLID id) const {
    if (id < 0 || std::size_t(id) >= _blocks.size())
        return nullptr;
    const block* b = &_blocks[id];
    return b->address ? b : nullptr;
}

void blocktable::Remove(POOLID id) {
    // Without this test a second Remove would push the id twice, and two later blocks would share
    // it.
    if (Find(id) == nullptr)
        return;
    _blocks[id] = block{};
    _freeids.push_back(id);
}

POOLPTR blocktable::Span(POOLID id, POOLSIZE start, unsigned len) const {
    const block* b = Find(id);
    // The range is checked before start is added to the address.
    if (b == nullptr || !Pool::InBlock(start, len, b->size))
        return nullptr;
    return b->address + start;
}
