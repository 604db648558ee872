// The heap file under the file table's load: pages of 16256 bytes handed
// out by the disk-file heap, each written once, then freed in random
// order, with the full heap check after every allocation and release that
// the growing disk pool runs. Shown for the heap with its header cache and
// for the same heap reading every header word from the file (that one up
// to 1000 pages only: it is slow). Medians of three runs.
//
//   heap_bench [DIR] [PAGES...]     (default: current directory; 1000 2000 4000)
#include "dupscan/heap/diskheap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const int32_t PAGE = 16256;

// Every header word read from and written to the file.
class uncachedheap : public diskheap {
public:
    using diskheap::diskheap;

protected:
    int32_t bsize(coreptr p) override { return coreheap::bsize(p); }
    void set_bsize(coreptr p, int32_t n) override { coreheap::set_bsize(p, n); }
    coreptr r_coreptr(coreptr p) override { return coreheap::r_coreptr(p); }
    void set_coreptr(coreptr p, coreptr n) override { coreheap::set_coreptr(p, n); }
};

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Seconds for pages allocations and releases with a check after each.
template <class Heap> double run(const std::string& file, int pages) {
    Heap h(file.c_str());
    if (h.Error() != 0) {
        std::fprintf(stderr, "heap_bench: cannot create %s\n", file.c_str());
        std::exit(1);
    }
    std::vector<unsigned char> page(PAGE, 0x5A);
    std::vector<coreptr> live;
    double start = now();
    for (int i = 0; i < pages; ++i) {
        coreptr p = h.alloc(PAGE);
        if (p == 0 || h.heapcheck() <= 0) {
            std::fprintf(stderr, "heap_bench: allocation %d failed\n", i);
            std::exit(1);
        }
        h.write(p, page.data(), uint16_t(PAGE));
        live.push_back(p);
    }
    std::shuffle(live.begin(), live.end(), std::mt19937(1));
    for (coreptr p : live) {
        h.free(p);
        if (h.heapcheck() <= 0) {
            std::fprintf(stderr, "heap_bench: heap damaged\n");
            std::exit(1);
        }
    }
    return now() - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : ".";
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 2000, 4000};
    std::string file = dir + "/GROWPOOL.$$$";
    std::printf("%8s %14s %14s %8s\n", "pages", "cached us/op", "uncached us/op", "ratio");
    for (int pages : sizes) {
        std::vector<double> cached, uncached;
        for (int r = 0; r < 3; ++r) {
            cached.push_back(run<diskheap>(file, pages));
            if (pages <= 1000)
                uncached.push_back(run<uncachedheap>(file, pages));
        }
        double c = median(cached) / (2.0 * pages) * 1e6;
        if (uncached.empty()) {
            std::printf("%8d %14.1f %14s %8s\n", pages, c, "-", "-");
        } else {
            double u = median(uncached) / (2.0 * pages) * 1e6;
            std::printf("%8d %14.1f %14.1f %8.1f\n", pages, c, u, u / c);
        }
    }
    return 0;
}
