// Tests of the DOS services layer on temporary trees.
#include "dupscan/dos/dos.h"

#include <gtest/gtest.h>

TEST(DosLayer, Links) {
    EXPECT_EQ(dos::findnext(nullptr), -1);
}
