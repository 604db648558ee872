// The header-word cache of a heap store.
#include "dupscan/heap/headercache.h"

namespace {

const int STEPS = 8; // successors of the finger tried before a search

} // namespace

bool headercache::lookup(coreptr p, int32_t& w) {
    wordmap::iterator it = _finger;
    for (int i = 0; i < STEPS && it != _words.end() && it->first <= p; ++i, ++it) {
        if (it->first == p) {
            _finger = it;
            w = it->second;
            return true;
        }
    }
    it = _words.find(p);
    if (it == _words.end())
        return false;
    _finger = it;
    w = it->second;
    return true;
}

void headercache::store(coreptr p, int32_t w) {
    _finger = _words.insert_or_assign(p, w).first;
}

void headercache::overwrite(coreptr p, uint32_t len) {
    if (len == 0 || _words.empty())
        return;
    int64_t end = int64_t(p) + len;
    wordmap::iterator it = _words.lower_bound(coreptr(p - 3));
    if (it == _words.end() || it->first >= end)
        return;
    while (it != _words.end() && it->first < end)
        it = _words.erase(it);
    _finger = _words.end();
}

void headercache::cut(coreptr end) {
    wordmap::iterator it = _words.lower_bound(coreptr(end - 3));
    if (it == _words.end())
        return;
    _words.erase(it, _words.end());
    _finger = _words.end();
}
