// Tests of the wildcard matchers: the name matcher's cases, the rules of
// '?', '*' and sets, and a randomized comparison with a regular-expression
// translation of the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <string>

#include "dupscan/dirtree/dirtree.h"

namespace {

struct Case {
    const char* pattern;
    const char* name;
    int matches;
};

int core(const std::string& s, const std::string& p) {
    return dirtree::filematch(s.data(), s.size(), p.data(), p.size());
}

TEST(NameMatcher, SplitsBaseAndExtension) {
    const Case cases[] = {
        {"*", "NAME", 1},
        {"*", "NAME.TXT", 0},
        {"*.*", "NAME", 1},
        {"*.*", "NAME.TXT", 1},
        {"*.*", "A.B.C", 1}, // split at the first dot, '*' covers "B.C"
        {"*.", "NAME", 1},
        {"*.", "NAME.TXT", 0},
        {"*.TXT", "readme.txt", 1},
        {"*.TXT", "readme.txt.bak", 0},
        {"A*", "ABC", 1},
        {"A*", "ABC.TXT", 0},
        {"[A-C]*.*", "BETA.TXT", 1},
        {"[A-C]*.*", "beta.txt", 1},
        {"[A-C]*.*", "DELTA", 0},
        {"[^A-C]*.*", "DELTA", 1},
        {"[^A-C]*.*", "ALPHA", 0},
        {"[^A-C]*.*", "alpha", 0},
        {"[-A]*", "-X", 1},
        {"[-A]*", "AX", 1},
        {"[A-]*", "-X", 1},
        {"[A-]*", "AX", 1},
        {"[A-]*", "BX", 0},
        {"[AB", "A", 0}, // no closing bracket
        {"EDIT.COM", "edit.com", 1},
        {"EDIT.COM", "EDIT.CO", 0},
        {"", "", 1},
        {"", "A", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dirtree::filematch(c.name, c.pattern), c.matches)
            << c.pattern << " against " << c.name;
}

TEST(CoreMatcher, WildcardsStopAtSeparators) {
    const Case cases[] = {
        {"?", "\\", 0},    {"?", ":", 0},       {"A?B", "A:B", 0},
        {"A?B", "A.B", 1}, // the core matcher does not split at '.'
        {"*", "A\\B", 0},  {"*\\B", "A\\B", 1}, {"*B", "A\\B", 0},
        {"*", "C:", 0},    {"*:", "C:", 1},     {"**", "", 1},
        {"*?", "", 0},     {"*A*", "XAY", 1},   {"[\\]", "\\", 1}, // a set may name a separator
        {"[:]", ":", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core(c.name, c.pattern), c.matches) << c.pattern << " against " << c.name;
}

// The entry matchers take ':' as an ordinary character of a name; '\\'
// still stops a wildcard, and everything else is the name matcher's.
TEST(EntryMatcher, ColonIsAnOrdinaryCharacter) {
    const Case cases[] = {
        {"*.*", "x:y", 1}, {"*", "x:y", 1},    {"?:?", "x:y", 1},    {"x?y", "X:Y", 1},
        {"*y", "x:y", 1},  {"x*", "x:y.c", 0}, {"x*.c", "x:y.c", 1}, {"[:]*", ":a", 1},
        {"*", "a\\b", 0},  {"?", "\\", 0},     {"*.*", "a.b", 1},    {"a*", "abc.txt", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dirtree::entrymatch(c.name, c.pattern), c.matches)
            << c.pattern << " against " << c.name;
    // The whole-text form, for directory components, does not split at '.'.
    EXPECT_EQ(dirtree::entrymatch("a.b:c", 5, "*", 1), 1);
    EXPECT_EQ(dirtree::entrymatch("a.b\\c", 5, "*", 1), 0);
}

TEST(CoreMatcher, Sets) {
    const Case cases[] = {
        {"[C-A]", "A", 0}, // a reversed range adds nothing
        {"[C-A]", "B", 0},
        {"[C-A]", "C", 1}, // its lower end is still a member
        {"[C-AX]", "X", 1},
        {"[A-A]", "A", 1},
        {"[a-c]", "B", 1}, // members are folded to upper case
        {"[a-c]", "b", 1},
        {"[A-C-E]", "D", 0}, // after a range the '-' is a member
        {"[A-C-E]", "-", 1},
        {"[A-C-E]", "E", 1},
        {"[^A]", "A", 0},
        {"[^A]", "a", 0},
        {"[^A]", "B", 1},
        {"[^A]", "", 0},  // a set needs a character
        {"[A^]", "^", 1}, // '^' only negates right after '['
        {"[]", "A", 0},   // an empty set matches nothing
        {"[^]", "A", 1},
        {"[]]", "]", 0}, // the first ']' closes the set
        {"[]]", "", 0},
        {"[A]]", "A]", 1},
        {"[\xE9]", "\xE9", 1}, // bytes above 127 are members as they are
        {"[\xE9]", "\xC9", 0},
        {"[\xE0-\xEF]", "\xE9", 1},
        {"[\xE0-\xEF]", "\xF0", 0},
        {"[^\x80-\xFF]", "\xFF", 0},
        {"[^\x80-\xFF]", "\x7F", 1},
        {"[A-\xFF]", "\xFF", 1},
        {"[A-\xFF]", "@", 0},
        {"[\xFF-A]", "\xFF", 1}, // from 255 a range adds nothing
        {"[\xFF-A]", "A", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core(c.name, c.pattern), c.matches) << c.pattern << " against " << c.name;
}

TEST(CoreMatcher, ManyStarsOnALongNameDoNotBacktrackForever) {
    std::string name(254, 'a');
    EXPECT_EQ(core(name + "b", "*a*a*a*a*a*a*b"), 1);
    EXPECT_EQ(core(name + "c", "*a*a*a*a*a*a*b"), 0);
    EXPECT_EQ(core(name, "*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?b"), 0);
}

TEST(Wildcards, DetectsStarQuestionAndBracket) {
    EXPECT_EQ(dirtree::haswildcards("*.TXT"), 1);
    EXPECT_EQ(dirtree::haswildcards("A?"), 1);
    EXPECT_EQ(dirtree::haswildcards("[AB]"), 1);
    EXPECT_EQ(dirtree::haswildcards("EDIT.COM"), 0);
    EXPECT_EQ(dirtree::haswildcards("A]-^"), 0);
    EXPECT_EQ(dirtree::haswildcards(""), 0);
    EXPECT_EQ(dirtree::haswildcards(nullptr), 0);
}

// The reference: each pattern becomes an ECMAScript expression over the
// text folded to upper case.
unsigned char fold(unsigned char c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

std::string escaped(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    return buf;
}

const std::string never = "[^\\s\\S]";
const std::string any = "[\\s\\S]";

// The body of a set (between '[' and the first ']'): tokens are either a
// range "x-y" or a single character, read from the left.
std::string setexpr(const std::string& body, bool negated) {
    bool member[256] = {};
    for (size_t k = 0; k < body.size();) {
        unsigned char x = fold(body[k]);
        if (k + 2 < body.size() && body[k + 1] == '-') {
            for (int c = x; c <= fold(body[k + 2]); ++c)
                member[c] = true;
            k += 3;
        } else {
            member[x] = true;
            k += 1;
        }
    }
    std::string list;
    for (int c = 0; c < 256; ++c)
        if (member[c])
            list += escaped(static_cast<unsigned char>(c));
    if (list.empty())
        return negated ? any : never;
    return (negated ? "[^" : "[") + list + "]";
}

std::string toregex(const std::string& p) {
    std::string re;
    for (size_t i = 0; i < p.size(); ++i) {
        unsigned char c = p[i];
        if (c == '*') {
            re += "[^:\\\\]*";
        } else if (c == '?') {
            re += "[^:\\\\]";
        } else if (c == '[') {
            bool negated = i + 1 < p.size() && p[i + 1] == '^';
            size_t start = i + (negated ? 2 : 1);
            size_t close = p.find(']', start);
            if (close == std::string::npos)
                return re + never;
            re += setexpr(p.substr(start, close - start), negated);
            i = close;
        } else {
            re += escaped(fold(c));
        }
    }
    return re;
}

std::string folded(std::string s) {
    for (char& c : s)
        c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    return s;
}

bool refcore(const std::string& s, const std::string& p) {
    return std::regex_match(folded(s), std::regex(toregex(p)));
}

std::pair<std::string, std::string> split(const std::string& s) {
    size_t dot = s.find('.');
    if (dot == std::string::npos)
        return {s, ""};
    return {s.substr(0, dot), s.substr(dot + 1)};
}

bool refname(const std::string& name, const std::string& pattern) {
    auto [nbase, next] = split(name);
    auto [pbase, pext] = split(pattern);
    return refcore(nbase, pbase) && refcore(next, pext);
}

std::string randomtext(std::mt19937& rng, const std::string& alphabet, size_t maxlen) {
    std::uniform_int_distribution<size_t> len(0, maxlen);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s(len(rng), ' ');
    for (char& c : s)
        c = alphabet[pick(rng)];
    return s;
}

// A name shaped after the pattern, so that about half the draws match:
// wildcards and sets become random characters, letters may change case.
std::string shapedname(std::mt19937& rng, const std::string& p, const std::string& alphabet) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> run(0, 3);
    std::string s;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '*') {
            for (int n = run(rng); n > 0; --n)
                s += alphabet[pick(rng)];
        } else if (c == '?' || c == '[') {
            s += alphabet[pick(rng)];
            if (c == '[')
                i = std::min(p.find(']', i + 1), p.size() - 1);
        } else {
            s += (c >= 'a' && c <= 'z' && run(rng) == 0) ? static_cast<char>(c - 32) : c;
        }
    }
    return s;
}

TEST(Matchers, AgreeWithRegularExpressionReference) {
    const std::string patchars = "**??[[]]^--aAbBc.:\\\xE9\xC9";
    const std::string namechars = "aAbBcz.:\\-^]\xE9\xC9";
    std::mt19937 rng(20240611);
    int matched = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string p = randomtext(rng, patchars, 10);
        std::string s = round % 2 ? randomtext(rng, namechars, 10) : shapedname(rng, p, namechars);
        int want = refname(s, p);
        ASSERT_EQ(dirtree::filematch(s.c_str(), p.c_str()), want)
            << "name pattern \"" << p << "\" against \"" << s << "\"";
        ASSERT_EQ(core(s, p), refcore(s, p) ? 1 : 0)
            << "core pattern \"" << p << "\" against \"" << s << "\"";
        matched += want;
    }
    EXPECT_GT(matched, 2000); // the draw must reach the matching side often enough
}

} // namespace
