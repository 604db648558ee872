// The Shell sort of the file table (see shellsort.h).
#include "dupscan/finder/shellsort.h"

#include <utility>

namespace {

// A record's key and where it came from, kept side by side so that an
// exchange moves one 8-byte pair.
struct slot {
    int32_t key;  // the record's length
    int32_t from; // its position before the sort
};

} // namespace

std::vector<int32_t> shellsort(std::vector<int32_t>& keys) {
    const int32_t n = int32_t(keys.size());
    std::vector<slot> a(n);
    for (int32_t i = 0; i < n; ++i)
        a[i] = {keys[i], i};
    for (int32_t gap = n / 2; gap > 0; gap /= 2)
        for (int32_t i = gap; i < n; ++i)
            for (int32_t j = i - gap; j >= 0 && a[j].key > a[j + gap].key; j -= gap)
                std::swap(a[j], a[j + gap]);
    std::vector<int32_t> from(n);
    for (int32_t i = 0; i < n; ++i) {
        keys[i] = a[i].key;
        from[i] = a[i].from;
    }
    return from;
}
