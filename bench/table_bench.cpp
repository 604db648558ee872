// The file table at scale: the load pass, the sort and the searches of
// dupscan on the pool chain "xeg" with the default emulated memories, so
// that the largest table spills from extended and expanded memory into the
// heap file GROWPOOL.$$$ in the current directory.
//
// For each size the table is filled through LoadTree::found with records
// of synthetic lengths and names, sorted with sorttree and searched with
// searchequal once per record (length matching). Prints the time per
// record of each step and in all, and the ratio of the largest size's time
// per record to the smallest's. Sizes below 1,000,000 records run five
// times (a run of 10,000 takes a few tens of milliseconds, so a single one
// is at the mercy of the machine's other work) and the run of median total
// time is shown.
//
//   table_bench [RECORDS...]     (default: 10000 100000 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "dupscan/finder/finder.h"
#include "dupscan/finder/loadtree.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct figures {
    double fill, sort, search; // seconds
};

figures runone(int32_t records) {
    std::mt19937 rng{uint32_t(records)};
    // Lengths as files have them: many small, few large, with ties.
    std::lognormal_distribution<double> length(9.0, 2.5);
    LoadTree tree;
    char name[80];
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < records; ++i) {
        double l = length(rng);
        tree.fcb.ff_fsize = l > 2147483647.0 ? 2147483647 : int64_t(l);
        std::snprintf(name, sizeof name, "C:\\BENCH\\D%05d\\FILE%07d.DAT", int(i / 500), int(i));
        if (!tree.found(name)) {
            std::fprintf(stderr, "table full at %d records\n", int(i));
            std::exit(1);
        }
    }
    figures f{seconds(t0), 0, 0};
    t0 = std::chrono::steady_clock::now();
    tree.sorttree();
    f.sort = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    int64_t hits = 0;
    for (int32_t i = 0; i < records; i += 1) {
        const fileinfo* rec = tree.Tree()->read(i);
        hits += tree.searchequal(rec->fullname, rec->size) >= 0;
    }
    f.search = seconds(t0);
    if (hits != records) {
        std::fprintf(stderr, "search missed records\n");
        std::exit(1);
    }
    return f;
}

// The run of median total time out of repeats runs.
figures medianrun(int32_t records, int repeats) {
    std::vector<figures> runs;
    for (int r = 0; r < repeats; ++r)
        runs.push_back(runone(records));
    std::sort(runs.begin(), runs.end(), [](const figures& a, const figures& b) {
        return a.fill + a.sort + a.search < b.fill + b.sort + b.search;
    });
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    std::vector<int32_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(int32_t(std::atol(argv[i])));
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};
    matchcontent = matchname = 0;
    matchlength = 1;
    std::printf("%10s %12s %12s %12s %12s   (microseconds per record)\n", "records", "fill", "sort",
                "search", "all");
    double first = 0, last = 0;
    for (int32_t n : sizes) {
        figures f = medianrun(n, n < 1000000 ? 5 : 1);
        double all = (f.fill + f.sort + f.search) / n * 1e6;
        std::printf("%10d %12.3f %12.3f %12.3f %12.3f\n", int(n), f.fill / n * 1e6,
                    f.sort / n * 1e6, f.search / n * 1e6, all);
        if (first == 0)
            first = all;
        last = all;
    }
    std::printf("ratio of time per record, largest to smallest: %.2f (target at most 3)\n",
                last / first);
    return 0;
}
