// The pages of one work file kept in memory (see pagecache.h).
#include "dupscan/dos/pagecache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dos {

const char* pagecache::find(int64_t at, uint32_t& count, bool& end) const {
    const int64_t start = at - at % PAGE;
    const slot& s = slotof(start);
    end = false;
    if (s.start != start)
        return nullptr;
    const uint32_t off = uint32_t(at - start);
    if (off >= s.bytes) {
        end = s.bytes < PAGE; // the file ended inside this page
        return end ? s.data.get() : nullptr;
    }
    count = s.bytes - off;
    return s.data.get() + off;
}

char* pagecache::take(int64_t start) {
    slot& s = slotof(start);
    if (!s.data)
        s.data.reset(new (std::nothrow) char[PAGE]);
    s.start = -1;
    return s.data.get();
}

void pagecache::held(int64_t start, uint32_t bytes) {
    slot& s = slotof(start);
    s.start = start;
    s.bytes = bytes;
}

// A write past the bytes a page held extends the file: the page takes the
// written bytes and zeros for any gap before them, as the file reads.
void pagecache::wrote(int64_t at, const char* p, uint32_t n) {
    const int64_t stop = at + n;
    for (int64_t start = at - at % PAGE; start < stop; start += PAGE) {
        slot& s = slotof(start);
        if (s.start != start)
            continue;
        const uint32_t from = uint32_t(std::max(at, start) - start);
        const uint32_t to = uint32_t(std::min<int64_t>(stop, start + PAGE) - start);
        if (from > s.bytes)
            std::memset(s.data.get() + s.bytes, 0, from - s.bytes);
        std::memcpy(s.data.get() + from, p + (start + from - at), to - from);
        s.bytes = std::max(s.bytes, to);
    }
    // The file now reaches stop: a page that held its old end reads zeros
    // up to there.
    for (slot& s : _slots)
        if (s.start >= 0 && s.bytes < PAGE && s.start + s.bytes < stop) {
            uint32_t to = uint32_t(std::min<int64_t>(stop - s.start, PAGE));
            std::memset(s.data.get() + s.bytes, 0, to - s.bytes);
            s.bytes = to;
        }
}

void pagecache::clear() {
    for (slot& s : _slots)
        s.start = -1;
}

} // namespace dos
