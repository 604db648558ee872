// ASCII case folding: the letter ranges' edges and bytes above 127.
#include "memora/knowledge/asciicase.h"

#include <gtest/gtest.h>

namespace {

// '@' and '[' are the bytes just before 'A' and just after 'Z', so a range check off by one fails
// here.
TEST(AsciiCase, OnlyUpperCaseAsciiLettersFold) {
    const struct {
        char in, out;
    } rows[] = {{'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'@', '@'},
                {'[', '['}, {'`', '`'}, {'0', '0'}, {char(0xC4), char(0xC4)}};
    // The message shows the byte as a number because 0xC4 alone is not valid UTF-8.
    for (const auto& t : rows)
        EXPECT_EQ(FoldAscii(t.in), t.out) << int(t.in);
}

// '[' and '{' differ by 0x20, as 'A' and 'a' do, so folding by setting that bit alone would
// wrongly match the last row.
TEST(AsciiCase, EqualIgnoringAsciiCase) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"INTEGER", "integer", true}, {"Photo.JPG", "photo.jpg", true}, {"", "", true},
        {"abc", "abcd", false},       {"\xC3\x84", "\xC3\xA4", false},  {"a[", "A{", false},
    };
    for (const auto& t : rows)
        EXPECT_EQ(EqualIgnoringAsciiCase(t.a, t.b), t.equal) << t.a << " / " << t.b;
}

} // namespace
