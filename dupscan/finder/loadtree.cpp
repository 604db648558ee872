// The load pass and the table's sort and search (see loadtree.h).
#include "dupscan/finder/loadtree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dupscan/finder/compare.h"
#include "dupscan/finder/finder.h"
#include "dupscan/finder/keypoll.h"
#include "dupscan/finder/permute.h"
#include "dupscan/finder/shellsort.h"

bool LoadTree::fastscan = true;

LoadTree::LoadTree() : tree(new (std::nothrow) dynarr_fileinfo_t(&anypool, BLOCKSIZE)) {
    if (tree != nullptr && (tree->Cache() == nullptr || tree->Cache()->maxelements() == 0)) {
        delete tree;
        tree = nullptr;
    }
}

LoadTree::~LoadTree() {
    delete tree;
}

int32_t LoadTree::count() {
    return tree ? tree->Elements() : 0;
}

dynarr_fileinfo_t* LoadTree::Tree() {
    return tree;
}

// ESC: the table is emptied so that no compare pass follows.
int LoadTree::abort() {
    if (tree != nullptr)
        tree->Resize(0);
    _sorted = false;
    _lengths.clear();
    _starts.clear();
    _order.clear();
    _indexof.clear();
    _loaded.clear();
    _index.clear();
    return 0;
}

int LoadTree::found(const char* fullname) {
    if (userabort())
        return abort();
    if (tree == nullptr) {
        _full = true;
        return 0;
    }
    int32_t i = tree->Elements();
    settle(*tree, i);
    fileinfo* rec = (*tree)[i];
    rec->size = int32_t(fcb.ff_fsize);
    std::strncpy(rec->fullname, fullname, sizeof rec->fullname - 1);
    rec->fullname[sizeof rec->fullname - 1] = 0;
    if (tree->Elements() != i + 1) {
        _full = true;
        return 0;
    }
    _loaded.push_back(rec->size);
    return 1;
}

int LoadTree::entering(const char*) {
    if (userabort())
        return abort();
    return 1;
}

// The keys are sorted apart from the records, in a column of lengths (the
// one the load pass kept, as long as it holds every record) and a column
// of old places. The records stay where the load pass put them: the column
// of old places becomes the table's order, so the sorted table is read
// through it.
void LoadTree::sorttree() {
    _index.clear();
    int32_t n = count();
    std::vector<int32_t> keys = std::move(_loaded);
    _loaded.clear();
    if (int32_t(keys.size()) != n) {
        keys.assign(size_t(n), 0);
        for (int32_t k = 0; k < n; ++k)
            keys[size_t(k)] = tree->read(k)->size;
    }
    _order = shellsort(keys);
    _indexof.assign(size_t(n), 0);
    for (int32_t k = 0; k < n; ++k)
        _indexof[size_t(_order[size_t(k)])] = k;
    // The runs of one length: each length once, and where its run starts.
    for (int32_t k = 0; k < n; ++k)
        if (k == 0 || keys[size_t(k)] != keys[size_t(k) - 1]) {
            _lengths.push_back(keys[size_t(k)]);
            _starts.push_back(k);
        }
    _starts.push_back(n);
    _sorted = true;
}

bool LoadTree::sorted() {
    return _sorted;
}

int32_t LoadTree::place(int32_t k) {
    return sorted() ? _order[size_t(k)] : k;
}

const fileinfo* LoadTree::record(int32_t k) {
    return tree->read(place(k));
}

int32_t LoadTree::sizeat(int32_t k) {
    return record(k)->size;
}

// Binary search for a record of this length, widened to the whole run.
// Once sorted, the run is looked up among the lengths the table holds,
// which finds the same run, and run (when asked) is its number among them;
// unsorted, run is -1.
bool LoadTree::findrun(int32_t size, int32_t& left, int32_t& right, int32_t* run) {
    if (run != nullptr)
        *run = -1;
    if (sorted()) {
        auto at = std::lower_bound(_lengths.begin(), _lengths.end(), size);
        if (at == _lengths.end() || *at != size)
            return false;
        size_t i = size_t(at - _lengths.begin());
        if (run != nullptr)
            *run = int32_t(i);
        left = _starts[i];
        right = _starts[i + 1] - 1;
        return true;
    }
    left = 0;
    right = count() - 1;
    int32_t mid = 0;
    while (left <= right) {
        mid = left + (right - left) / 2;
        int32_t s = sizeat(mid);
        if (s < size)
            left = mid + 1;
        else if (s > size)
            right = mid - 1;
        else
            break;
    }
    if (left > right)
        return false;
    for (left = mid; left > 0 && sizeat(left - 1) == size; --left) {
    }
    for (right = mid; right < count() - 1 && sizeat(right + 1) == size; ++right) {
    }
    return true;
}

// The index of the record at this page place when its path text is
// exactly filename; else -1.
int32_t LoadTree::ownindex(const char* filename, int32_t place) {
    if (place < 0 || place >= count() || std::strcmp(tree->read(place)->fullname, filename) != 0)
        return -1;
    return sorted() ? _indexof[size_t(place)] : place;
}

int32_t LoadTree::searchcontent(const char* filename, int32_t size, int32_t place) {
    if (size == 0 && !matchname)
        return -1;
    int32_t left, right, run;
    if (!findrun(size, left, right, &run))
        return -1;
    const int32_t* order = sorted() ? _order.data() : nullptr;
    if (!fastscan)
        return plainscan(*tree, left, right, filename, matchname, order);
    return _index.search(*tree, left, right, filename, matchname, order, run,
                         ownindex(filename, place));
}

int32_t LoadTree::searchname(const char* filename, int32_t size) {
    for (int32_t k = 0; k < count(); ++k) {
        const fileinfo* rec = record(k);
        if (equalnames(filename, rec->fullname) && (!matchlength || rec->size == size))
            return k;
    }
    return -1;
}

// Once the table is sorted, the first record of the length in table order
// is the first of its run.
int32_t LoadTree::searchlength(int32_t size) {
    int32_t left, right;
    if (sorted())
        return findrun(size, left, right) ? left : -1;
    for (int32_t k = 0; k < count(); ++k)
        if (tree->read(k)->size == size)
            return k;
    return -1;
}

int32_t LoadTree::searchequal(const char* filename, int32_t size, int32_t place) {
    if (tree == nullptr)
        return -1;
    if (matchcontent)
        return searchcontent(filename, size, place);
    if (matchname)
        return searchname(filename, size);
    if (matchlength)
        return searchlength(size);
    return -1;
}
