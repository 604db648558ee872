// ASCII case folding at the edges of the letter ranges.
#include "dupscan/dos/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(ascii, UpcaseChangesOnlyLowerCaseLetters) {
    const struct {
        int in, out;
    } rows[] = {
        {'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {'Z', 'Z'},   {'`', '`'}, {'{', '{'},
        {'@', '@'}, {'[', '['}, {'1', '1'}, {0, 0},     {0xE4, 0xE4}, {-28, -28},
    };
    for (const auto& t : rows)
        EXPECT_EQ(dos::upcase(t.in), t.out) << t.in;
}

} // namespace
