// The walker's wildcard matchers.
//
// Patterns use '*' (any run of characters up to the next ':' or '\'), '?'
// (one character other than ':' and '\'), bracketed sets with ranges and a
// leading '^' for negation, and plain characters; letters a to z match their
// upper-case form. The core matcher compares a whole text with a whole
// pattern; the name matcher splits both at their first '.' and matches base
// and extension apart, so "*.*" matches every name. The entry matchers are
// the same two for one name of a listing, which on this host may hold ':':
// there '*' and '?' take ':' like any other character.
//
// The core matcher tries the longest run for each '*' first and backs up one
// character at a time. A result depends only on where it starts in the text
// and in the pattern, so each such pair is decided once and remembered: the
// work stays polynomial however many '*' a pattern holds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dupscan/dirtree/dirtree.h"
#include "dupscan/dos/ascii.h"

namespace {

using dos::upcase;

// A bracketed set: 256 member bits, byte values folded to upper case.
class charset {
public:
    // Reads the set that opens with the '[' at p[at]. Returns the position
    // after its ']', or 0 when the pattern ends first.
    size_t parse(const unsigned char* p, size_t plen, size_t at);
    bool contains(unsigned char c) const {
        bool in = (_bits[c >> 3] >> (c & 7)) & 1;
        return in != _negated;
    }

private:
    void add(int c) { _bits[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); }

    uint8_t _bits[32] = {}; // one bit per byte value
    bool _negated = false;  // a '^' right after the '['
};

size_t charset::parse(const unsigned char* p, size_t plen, size_t at) {
    size_t i = at + 1;
    if (i < plen && p[i] == '^') {
        _negated = true;
        ++i;
    }
    int single = -1; // the member just added singly, a range may follow it
    for (; i < plen && p[i] != ']'; ++i) {
        bool range = p[i] == '-' && single >= 0 && i + 1 < plen && p[i + 1] != ']';
        if (range) {
            int upper = upcase(p[++i]);
            for (int c = single + 1; c <= upper; ++c)
                add(c);
            single = -1;
        } else {
            single = upcase(p[i]);
            add(single);
        }
    }
    return i < plen ? i + 1 : 0;
}

// One run of the core matcher over a text and a pattern.
class matcher {
public:
    // colonstops: '*' and '?' stop at ':' as at '\' (the core matcher);
    // otherwise ':' is an ordinary character (one name of a listing).
    matcher(const unsigned char* s, size_t slen, const unsigned char* p, size_t plen,
            bool colonstops)
        : _s(s), _slen(slen), _p(p), _plen(plen), _colonstops(colonstops) {}
    int run() { return match(0, 0); }

private:
    enum : uint8_t { unknown, failed, matched };

    int match(size_t si, size_t pi);
    int star(size_t si, size_t pi);
    int remembered(size_t si, size_t pi);
    uint8_t& memo(size_t si, size_t pi);
    bool stops(unsigned char c) const { return c == '\\' || (c == ':' && _colonstops); }

    const unsigned char* _s;     // text
    size_t _slen;                // its length
    const unsigned char* _p;     // pattern
    size_t _plen;                // its length
    bool _colonstops;            // ':' is a separator
    uint8_t _local[2048];        // memo for short texts and patterns
    std::vector<uint8_t> _large; // memo for long ones
    uint8_t* _memo = nullptr;    // unknown/failed/matched per (text, pattern) position
};

uint8_t& matcher::memo(size_t si, size_t pi) {
    if (_memo == nullptr) {
        size_t cells = (_slen + 1) * (_plen + 1);
        if (cells <= sizeof _local) {
            std::memset(_local, unknown, cells);
            _memo = _local;
        } else {
            _large.assign(cells, unknown);
            _memo = _large.data();
        }
    }
    return _memo[si * (_plen + 1) + pi];
}

// The rest of the pattern from pi against the rest of the text from si,
// decided once per pair.
int matcher::remembered(size_t si, size_t pi) {
    uint8_t& known = memo(si, pi);
    if (known == unknown)
        known = match(si, pi) ? matched : failed;
    return known == matched;
}

// A '*' at p[pi]: it covers the text up to the next separator at most, the
// longest run tried first.
int matcher::star(size_t si, size_t pi) {
    size_t n = si;
    while (n < _slen && !stops(_s[n]))
        ++n;
    while (pi < _plen && _p[pi] == '*')
        ++pi;
    for (size_t i = n + 1; i-- > si;)
        if (remembered(i, pi))
            return 1;
    return 0;
}

int matcher::match(size_t si, size_t pi) {
    while (pi < _plen) {
        unsigned char c = _p[pi];
        if (c == '*')
            return star(si, pi);
        if (si >= _slen)
            return 0;
        unsigned char t = _s[si];
        if (c == '?') {
            if (stops(t))
                return 0;
            ++pi;
        } else if (c == '[') {
            charset set;
            size_t next = set.parse(_p, _plen, pi);
            if (next == 0 || !set.contains(upcase(t)))
                return 0;
            pi = next;
        } else {
            if (upcase(c) != upcase(t))
                return 0;
            ++pi;
        }
        ++si;
    }
    return si == _slen;
}

// Length of the base of a name or pattern: the text before its first '.'.
size_t baselen(const char* s) {
    const char* dot = std::strchr(s, '.');
    return dot != nullptr ? static_cast<size_t>(dot - s) : std::strlen(s);
}

// The extension: the text after the first '.', empty without one.
const char* extension(const char* s, size_t base) {
    return s[base] == '.' ? s + base + 1 : s + base;
}

int run(const char* s, size_t slen, const char* p, size_t plen, bool colonstops) {
    matcher m(reinterpret_cast<const unsigned char*>(s), slen,
              reinterpret_cast<const unsigned char*>(p), plen, colonstops);
    return m.run();
}

// The name matcher: base and extension matched apart.
int runname(const char* name, const char* pattern, bool colonstops) {
    if (name == nullptr)
        name = "";
    if (pattern == nullptr)
        pattern = "";
    size_t nbase = baselen(name);
    size_t pbase = baselen(pattern);
    const char* next = extension(name, nbase);
    const char* pext = extension(pattern, pbase);
    return run(name, nbase, pattern, pbase, colonstops) &&
           run(next, std::strlen(next), pext, std::strlen(pext), colonstops);
}

} // namespace

int dirtree::filematch(const char* s, size_t slen, const char* p, size_t plen) {
    return run(s, slen, p, plen, true);
}

int dirtree::filematch(const char* name, const char* pattern) {
    return runname(name, pattern, true);
}

int dirtree::entrymatch(const char* s, size_t slen, const char* p, size_t plen) {
    return run(s, slen, p, plen, false);
}

int dirtree::entrymatch(const char* name, const char* pattern) {
    return runname(name, pattern, false);
}

int dirtree::haswildcards(const char* p) {
    return p != nullptr && std::strpbrk(p, "*?[") != nullptr;
}
