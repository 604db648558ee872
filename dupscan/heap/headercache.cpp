// The header-word cache of a heap store: a vector of (address, word)
// pairs kept in address order. New headers are mostly made at the break,
// so most insertions append; walks step through neighbouring entries.
#include "dupscan/heap/headercache.h"

#include <algorithm>

namespace {

const size_t STEPS = 8; // neighbours of the finger tried before a search

} // namespace

// First entry at or above address p.
size_t headercache::lowerbound(int64_t p) const {
    auto it = std::lower_bound(_words.begin(), _words.end(), p,
                               [](const entry& e, int64_t a) { return e.first < a; });
    return size_t(it - _words.begin());
}

bool headercache::lookup(coreptr p, int32_t& w) {
    size_t i = std::min(_finger, _words.size());
    if (i < _words.size() && _words[i].first > p) {
        for (size_t k = 0; k < STEPS && i > 0 && _words[i].first > p; ++k)
            --i;
    } else {
        for (size_t k = 0; k < STEPS && i < _words.size() && _words[i].first < p; ++k)
            ++i;
    }
    if (i >= _words.size() || _words[i].first != p) {
        i = lowerbound(p);
        if (i >= _words.size() || _words[i].first != p)
            return false;
    }
    _finger = i;
    w = _words[i].second;
    return true;
}

void headercache::store(coreptr p, int32_t w) {
    size_t i = _words.empty() || _words.back().first < p ? _words.size() : lowerbound(p);
    if (i < _words.size() && _words[i].first == p)
        _words[i].second = w;
    else
        _words.insert(_words.begin() + long(i), entry(p, w));
    _finger = i;
}

void headercache::overwrite(coreptr p, uint32_t len) {
    if (len == 0 || _words.empty())
        return;
    size_t lo = lowerbound(int64_t(p) - 3);
    size_t hi = lo;
    while (hi < _words.size() && _words[hi].first < int64_t(p) + len)
        ++hi;
    _words.erase(_words.begin() + long(lo), _words.begin() + long(hi));
}

void headercache::cut(coreptr end) {
    _words.resize(lowerbound(int64_t(end) - 3));
}
