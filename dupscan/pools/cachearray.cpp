// The element cache.
#include "dupscan/pools/cachearray.h"

#include <algorithm>
#include <cstring>

#include "dupscan/dos/farheap.h"

namespace {
const uint16_t LASTSTAMP = 65535; // counter value that triggers renumbering
}

cache_array::cache_array(uint16_t sizeof_element, uint16_t maxelements) : _sizeof(sizeof_element) {
    if (maxelements == 0)
        return;
    _cache_buffers =
        static_cast<cache_element*>(dos::farmalloc(uint32_t(maxelements) * sizeof(cache_element)));
    if (_cache_buffers != nullptr)
        takebuffers(maxelements);
}

// Fills the slots with buffers; the slots are the ones that got one.
void cache_array::takebuffers(uint16_t wanted) {
    for (uint16_t i = 0; i < wanted; ++i) {
        uint8_t* data = static_cast<uint8_t*>(dos::farmalloc(_sizeof));
        if (data == nullptr)
            continue;
        _cache_buffers[_maxelements++] = cache_element{0, -1, data, 0, 0};
    }
}

cache_array::~cache_array() {
    for (uint16_t i = 0; i < _maxelements; ++i)
        dos::farfree(_cache_buffers[i]._data);
    dos::farfree(_cache_buffers);
}

uint16_t cache_array::newtime() {
    if (_time == LASTSTAMP) {
        for (uint16_t i = 0; i < _maxelements; ++i)
            _cache_buffers[i]._time = i;
        _time = _maxelements;
    }
    return _time++;
}

cache_element* cache_array::find(int32_t index) {
    if (_elements == 0 || index < 0)
        return nullptr;
    for (uint16_t i = 0; i < _maxelements; ++i) {
        cache_element* e = &_cache_buffers[i];
        if (e->_index == index) {
            e->_time = newtime();
            return e;
        }
    }
    return nullptr;
}

cache_element* cache_array::alloc() {
    if (isfull())
        return nullptr;
    for (uint16_t i = 0; i < _maxelements; ++i)
        if (_cache_buffers[i]._index == -1)
            return &_cache_buffers[i];
    return nullptr;
}

cache_element* cache_array::insert(int32_t index, const uint8_t* data) {
    cache_element* e = alloc();
    if (e == nullptr)
        return nullptr;
    e->_index = index;
    e->_time = newtime();
    e->_locks = 0;
    e->_modified = 0;
    if (data)
        std::memcpy(e->_data, data, _sizeof);
    else
        std::memset(e->_data, 0, _sizeof);
    ++_elements;
    return e;
}

void cache_array::free(cache_element* slot) {
    slot->_index = -1;
    slot->_locks = 0;
    slot->_modified = 0;
    --_elements;
}

void cache_array::remove(int32_t index) {
    if (_elements == 0 || index < 0)
        return;
    for (uint16_t i = 0; i < _maxelements; ++i) {
        cache_element* e = &_cache_buffers[i];
        if (e->_index != index)
            continue;
        if (e->_locks > 0)
            --e->_locks;
        if (e->_locks == 0)
            free(e);
        return;
    }
}

void cache_array::drop(cache_element* slot) {
    if (slot && slot->_index != -1)
        free(slot);
}

// One pass without branches on the stamps: each slot gives its stamp in
// the high bits and its slot number turned over in the low ones, so the
// smallest value is the smallest stamp, and the last slot among equal
// stamps; a slot that cannot be taken gives a value above every stamp.
cache_element* cache_array::eldest() {
    constexpr uint64_t NONE = 0x10000; // above every 16-bit stamp
    uint64_t least = NONE << 16;
    for (uint16_t i = 0; i < _maxelements; ++i) {
        const cache_element* e = &_cache_buffers[i];
        const uint64_t stamp = (e->_index == -1) | (e->_locks > 0) ? NONE : e->_time;
        least = std::min(least, stamp << 16 | uint16_t(~i));
    }
    if (least >> 16 == NONE)
        return nullptr;
    return &_cache_buffers[uint16_t(~least)];
}

void cache_array::lock(cache_element* slot) {
    if (_elements > 0 && slot)
        ++slot->_locks;
}

void cache_array::unlock(cache_element* slot, int write) {
    if (_elements == 0 || slot == nullptr || slot->_locks <= 0)
        return;
    --slot->_locks;
    if (write)
        slot->_modified = 1;
}

int cache_array::modified(const cache_element* slot) const {
    return (_elements > 0 && slot) ? slot->_modified : 0;
}
