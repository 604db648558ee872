// A shortcut through long runs of equal lengths (see contentindex.h).
#include "dupscan/finder/contentindex.h"

#include <cstring>

#include "dupscan/dos/dos.h"
#include "dupscan/finder/compare.h"

namespace {

unsigned char chunk[CHUNK]; // first chunk of the file being digested

uint64_t mix(uint64_t h, uint64_t w) {
    h ^= w * 0x9E3779B97F4A7C15ull;
    h = (h << 27) | (h >> 37);
    return h * 0xC2B2AE3D27D4EB4Full + 0x165667B19E3779F9ull;
}

uint64_t hashbytes(const unsigned char* p, uint32_t n) {
    uint64_t h = n;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = mix(h, w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p + i, n - i);
    return mix(h, tail);
}

// Does the record at k pass the name test and compare equal?
bool accepts(dynarr_fileinfo_t& table, int32_t k, const char* filename, bool byname) {
    const char* name = table.read(k)->fullname;
    if (byname && !equalnames(filename, name))
        return false;
    return equalfiles(filename, name) == 1;
}

} // namespace

int32_t plainscan(dynarr_fileinfo_t& table, int32_t left, int32_t right, const char* filename,
                  bool byname) {
    for (int32_t k = left; k <= right; ++k)
        if (accepts(table, k, filename, byname))
            return k;
    return -1;
}

contentindex::contentindex() = default;
contentindex::~contentindex() = default;

void contentindex::clear() {
    _runs.clear();
}

contentindex::digest contentindex::digestof(const char* path) {
    digest d{-1, 0};
    dos::stream* f = dos::fopen(path, "rb");
    if (f == nullptr)
        return d;
    int64_t length = dos::fseek(f, 0, SEEK_END) == 0 ? dos::ftell(f) : -1;
    if (length >= 0) {
        uint32_t n = uint32_t(length < CHUNK ? length : CHUNK);
        dos::rewind(f);
        if (n == 0 || dos::fread(chunk, n, 1, f) == 1)
            d = {length, hashbytes(chunk, n)};
    }
    dos::fclose(f);
    return d;
}

contentindex::run& contentindex::runat(dynarr_fileinfo_t& table, int32_t left, int32_t right) {
    std::unique_ptr<run>& r = _runs[left];
    if (r)
        return *r;
    r = std::make_unique<run>();
    for (int32_t k = left; k <= right; ++k) {
        digest d = digestof(table.read(k)->fullname);
        if (d.length < 0) {
            r->unread.push_back(k);
        } else {
            r->members[d].push_back(k);
            r->bypath.emplace(table.read(k)->fullname, d);
        }
    }
    return *r;
}

int32_t contentindex::search(dynarr_fileinfo_t& table, int32_t left, int32_t right,
                             const char* filename, bool byname) {
    if (right - left + 1 < MINRUN)
        return plainscan(table, left, right, filename, byname);
    run& r = runat(table, left, right);
    auto known = r.bypath.find(filename);
    digest mine = known != r.bypath.end() ? known->second : digestof(filename);
    if (mine.length < 0)
        return plainscan(table, left, right, filename, byname);
    static const std::vector<int32_t> none;
    auto it = r.members.find(mine);
    const std::vector<int32_t>& same = it == r.members.end() ? none : it->second;
    // Both lists are in table order: walk them as one.
    size_t a = 0, b = 0;
    while (a < same.size() || b < r.unread.size()) {
        int32_t k;
        if (b == r.unread.size() || (a < same.size() && same[a] < r.unread[b]))
            k = same[a++];
        else
            k = r.unread[b++];
        if (accepts(table, k, filename, byname))
            return k;
    }
    return -1;
}
