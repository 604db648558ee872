// Moving the records of the file table in place (see permute.h).
#include "dupscan/finder/permute.h"

#include <algorithm>
#include <utility>

namespace {

// One round: the window [a, b) and where its records come from and go to.
struct round {
    int32_t a, b;                                 // the window
    std::vector<fileinfo> out;                    // the window's new records
    std::vector<fileinfo> spill;                  // its present records bound further on
    std::vector<int32_t> spilldest;               // their places
    std::vector<std::pair<int32_t, int32_t>> far; // (place now, place to be) of records
                                                  // bound for the window from beyond it
};

bool inplace(const std::vector<int32_t>& cur, int32_t a, int32_t b) {
    for (int32_t d = a; d < b; ++d)
        if (cur[d] != d)
            return false;
    return true;
}

// Step 1: the window's present records go to their new places in out,
// or to spill when they are bound beyond the window.
void readwindow(dynarr_fileinfo_t& t, const std::vector<int32_t>& dest, round& r) {
    r.out.resize(size_t(r.b - r.a));
    r.spill.clear();
    r.spilldest.clear();
    r.spill.reserve(r.out.size()); // never more than the window holds
    r.spilldest.reserve(r.out.size());
    for (int32_t q = r.a; q < r.b; ++q) {
        const fileinfo* x = t.read(q);
        if (dest[q] < r.b) {
            r.out[size_t(dest[q] - r.a)] = *x;
        } else {
            r.spill.push_back(*x);
            r.spilldest.push_back(dest[q]);
        }
    }
}

// Holds all cache slots but one locked, on records [from, from + count)
// that the next steps do not touch, so that each record those steps
// modify goes back to its page as soon as they go on to another, while
// that page is still the one found last.
struct onefree {
    dynarr_fileinfo_t& t;
    int32_t from, count;
    onefree(dynarr_fileinfo_t& table, int32_t f, int32_t c) : t(table), from(f), count(c) {
        for (int32_t q = from; q < from + count; ++q)
            t.lock(q);
    }
    ~onefree() {
        for (int32_t q = from; q < from + count; ++q)
            t.unlock(q, 0);
    }
};

// Step 2: the records bound for the window from beyond it, taken in one
// forward sweep; each leaves its place to a spilled record.
void sweep(dynarr_fileinfo_t& t, std::vector<int32_t>& cur, std::vector<int32_t>& dest, round& r) {
    r.far.clear();
    for (int32_t d = r.a; d < r.b; ++d)
        if (cur[d] >= r.b)
            r.far.emplace_back(cur[d], d);
    if (r.far.empty())
        return;
    std::sort(r.far.begin(), r.far.end());
    // The window's last records, just read, hold the other slots.
    const int32_t held = std::min<int32_t>(t.Cache()->maxelements() - 1, r.b - r.a);
    onefree hold(t, r.b - held, held);
    size_t i = 0;
    for (const auto& [s, d] : r.far) {
        fileinfo* x = t[s];
        r.out[size_t(d - r.a)] = *x;
        *x = r.spill[i];
        cur[r.spilldest[i]] = s;
        dest[s] = r.spilldest[i];
        ++i;
    }
    // A neighbour on the same page takes the last slot, so the last record
    // written goes back while its page is the one found last.
    const int32_t last = r.far.back().first;
    const int32_t per = t.ElemsPerBlock();
    const int32_t next = last % per == 0 ? last + 1 : last - 1;
    if (next < t.Elements() && next / per == last / per)
        t.read(next);
}

// Step 3: the window written in order. Records before the window, in
// their places already, hold all slots but one; without enough of them
// the page before is settled at each page the writes open.
void writewindow(dynarr_fileinfo_t& t, round& r) {
    const int32_t held = t.Cache()->maxelements() - 1;
    if (r.a >= held) {
        onefree hold(t, r.a - held, held);
        for (int32_t p = r.a; p < r.b; ++p)
            *t[p] = r.out[size_t(p - r.a)];
        t.read(r.b - 1 == r.a ? r.a : r.b - 2); // the last record written goes back
        return;
    }
    for (int32_t p = r.a; p < r.b; ++p) {
        if (p > r.a)
            settle(t, p);
        *t[p] = r.out[size_t(p - r.a)];
    }
    if (r.b < t.Elements())
        settle(t, r.b);
}

} // namespace

void settle(dynarr_fileinfo_t& t, int32_t k) {
    const int32_t per = t.ElemsPerBlock();
    const int32_t slots = t.Cache()->maxelements();
    if (per < 2 * slots || k < per || k % per != 0)
        return;
    for (int32_t j = k - per; j < k - per + slots; ++j)
        t.read(j);
}

void permute(dynarr_fileinfo_t& t, std::vector<int32_t>& cur, int32_t window) {
    const int32_t n = int32_t(cur.size());
    std::vector<int32_t> dest(size_t(n), 0); // place to be of the record now at each place
    for (int32_t d = 0; d < n; ++d)
        dest[size_t(cur[d])] = d;
    round r;
    for (r.a = 0; r.a < n; r.a = r.b) {
        r.b = std::min(n, r.a + window);
        if (inplace(cur, r.a, r.b))
            continue;
        readwindow(t, dest, r);
        sweep(t, cur, dest, r);
        writewindow(t, r);
    }
}
