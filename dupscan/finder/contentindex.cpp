// A shortcut through long runs of equal lengths (see contentindex.h).
#include "dupscan/finder/contentindex.h"

#include <algorithm>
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

// Eight lanes over blocks of 64 bytes, one multiplication per word, so
// that the lanes of one block do not wait for each other; then the lanes,
// the words left and the tail through the full mix.
uint64_t hashbytes(const unsigned char* p, uint32_t n) {
    constexpr uint32_t LANES = 8;
    constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
    uint64_t lane[LANES];
    for (uint32_t l = 0; l < LANES; ++l)
        lane[l] = n + l;
    uint32_t i = 0;
    for (; i + 8 * LANES <= n; i += 8 * LANES)
        for (uint32_t l = 0; l < LANES; ++l) {
            uint64_t w;
            std::memcpy(&w, p + i + 8 * l, 8);
            uint64_t x = (lane[l] ^ w) * K;
            lane[l] = (x << 29) | (x >> 35);
        }
    uint64_t h = n;
    for (uint32_t l = 0; l < LANES; ++l)
        h = mix(h, lane[l]);
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = mix(h, w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p + i, n - i);
    return mix(h, tail);
}

uint32_t fold(uint64_t h) {
    return uint32_t(h ^ (h >> 32));
}

uint32_t pathhash(const char* path) {
    return fold(
        hashbytes(reinterpret_cast<const unsigned char*>(path), uint32_t(std::strlen(path))));
}

// The path of the record at index k.
const char* pathat(dynarr_fileinfo_t& table, const int32_t* order, int32_t k) {
    return table.read(order ? order[k] : k)->fullname;
}

// Does the record at k pass the name test and compare equal?
bool accepts(dynarr_fileinfo_t& table, const int32_t* order, int32_t k, const char* filename,
             bool byname) {
    const char* name = pathat(table, order, k);
    if (byname && !equalnames(filename, name))
        return false;
    return equalfiles(filename, name) == 1;
}

// The indexes left..right in the order of their places in the table: the
// order the load pass met the files in, directory by directory.
std::vector<int32_t> byplace(const int32_t* order, int32_t left, int32_t right) {
    std::vector<int32_t> ks(size_t(right - left + 1));
    for (size_t i = 0; i < ks.size(); ++i)
        ks[i] = left + int32_t(i);
    if (order != nullptr)
        std::sort(ks.begin(), ks.end(),
                  [order](int32_t a, int32_t b) { return order[a] < order[b]; });
    return ks;
}

} // namespace

int32_t plainscan(dynarr_fileinfo_t& table, int32_t left, int32_t right, const char* filename,
                  bool byname, const int32_t* order) {
    for (int32_t k = left; k <= right; ++k)
        if (accepts(table, order, k, filename, byname))
            return k;
    return -1;
}

contentindex::contentindex() = default;
contentindex::~contentindex() = default;

void contentindex::clear() {
    _runs.clear();
}

// The digest of a file: its measured length and its first chunk. False
// when the file cannot be opened, measured or read.
bool contentindex::digestof(const char* path, uint32_t& digest, dos::diropener* opener) {
    dos::stream* f = opener ? opener->fopen(path) : dos::fopen(path, "rb");
    if (f == nullptr)
        return false;
    int64_t length = dos::fseek(f, 0, SEEK_END) == 0 ? dos::ftell(f) : -1;
    bool ok = false;
    if (length >= 0) {
        uint32_t n = uint32_t(length < CHUNK ? length : CHUNK);
        dos::rewind(f);
        ok = n == 0 || dos::fread(chunk, n, 1, f) == 1;
        digest = fold(mix(hashbytes(chunk, n), uint64_t(length)));
    }
    dos::fclose(f);
    return ok;
}

contentindex::run& contentindex::runat(dynarr_fileinfo_t& table, const int32_t* order, int32_t left,
                                       int32_t right, int32_t id, bool withpaths) {
    const size_t slot = size_t(id < 0 ? left : id);
    if (slot >= _runs.size())
        _runs.resize(slot + 1);
    std::unique_ptr<run>& r = _runs[slot];
    if (r)
        return *r;
    r = std::make_unique<run>();
    r->left = left;
    r->byk.assign(size_t(right - left + 1), 0);
    std::vector<uint32_t> hashes(withpaths ? r->byk.size() : 0); // path hash of each k - left
    dos::diropener opener;
    for (int32_t k : byplace(order, left, right)) {
        const char* name = pathat(table, order, k);
        uint32_t d;
        if (digestof(name, d, &opener)) {
            r->members.push_back({d, k});
            r->byk[size_t(k - left)] = d;
            if (withpaths)
                hashes[size_t(k - left)] = pathhash(name);
        } else {
            r->unread.push_back(k);
        }
    }
    std::sort(r->unread.begin(), r->unread.end());
    r->members.shrink_to_fit();
    std::sort(r->members.begin(), r->members.end(), [](const member& a, const member& b) {
        return a.digest != b.digest ? a.digest < b.digest : a.k < b.k;
    });
    if (withpaths)
        hashpaths(table, order, *r, hashes);
    return *r;
}

// Orders the readable members by the hash of their paths: the hashes
// given by k - left, or, without them, from the paths in the table.
void contentindex::hashpaths(dynarr_fileinfo_t& table, const int32_t* order, run& r,
                             const std::vector<uint32_t>& hashes) {
    r.bypath.resize(r.members.size());
    for (size_t i = 0; i < r.bypath.size(); ++i) {
        const int32_t k = r.members[i].k;
        const uint32_t h =
            hashes.empty() ? pathhash(pathat(table, order, k)) : hashes[size_t(k - r.left)];
        r.bypath[i] = {h, int32_t(i)};
    }
    std::sort(r.bypath.begin(), r.bypath.end(),
              [](const pathkey& a, const pathkey& b) { return a.pathhash < b.pathhash; });
}

// The digest of the file under test when it is a readable member: the
// record own, when the caller named it and it is one of the run's, else
// the member recorded under exactly this path.
bool contentindex::mydigest(dynarr_fileinfo_t& table, const int32_t* order, run& r,
                            const char* filename, int32_t own, uint32_t& digest) {
    if (own < r.left || own - r.left >= int32_t(r.byk.size()))
        return ownd(table, order, r, filename, digest);
    if (std::binary_search(r.unread.begin(), r.unread.end(), own))
        return false;
    digest = r.byk[size_t(own - r.left)];
    return true;
}

// The digest of the member recorded under exactly this path, if there is
// one.
bool contentindex::ownd(dynarr_fileinfo_t& table, const int32_t* order, run& r,
                        const char* filename, uint32_t& digest) {
    if (r.bypath.size() != r.members.size())
        hashpaths(table, order, r, {});
    const uint32_t h = pathhash(filename);
    auto it = std::lower_bound(r.bypath.begin(), r.bypath.end(), h,
                               [](const pathkey& p, uint32_t v) { return p.pathhash < v; });
    for (; it != r.bypath.end() && it->pathhash == h; ++it) {
        const member& m = r.members[size_t(it->at)];
        if (std::strcmp(pathat(table, order, m.k), filename) == 0) {
            digest = m.digest;
            return true;
        }
    }
    return false;
}

// The record own is accepted unread: its path text is the file's, so the
// name test and equalfiles pass.
int32_t contentindex::search(dynarr_fileinfo_t& table, int32_t left, int32_t right,
                             const char* filename, bool byname, const int32_t* order, int32_t id,
                             int32_t own) {
    if (right - left + 1 < MINRUN)
        return plainscan(table, left, right, filename, byname, order);
    run& r = runat(table, order, left, right, id, own < left || own > right);
    uint32_t mine;
    if (!mydigest(table, order, r, filename, own, mine) && !digestof(filename, mine))
        return plainscan(table, left, right, filename, byname, order);
    auto same =
        std::equal_range(r.members.begin(), r.members.end(), member{mine, 0},
                         [](const member& a, const member& b) { return a.digest < b.digest; });
    // Both lists are in table order: walk them as one.
    auto a = same.first;
    size_t b = 0;
    while (a != same.second || b < r.unread.size()) {
        int32_t k;
        if (b == r.unread.size() || (a != same.second && a->k < r.unread[b]))
            k = (a++)->k;
        else
            k = r.unread[b++];
        if (k == own || accepts(table, order, k, filename, byname))
            return k;
    }
    return -1;
}
