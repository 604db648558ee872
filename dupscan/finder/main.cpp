// dupscan: finds files of equal content. The finder's entry point.
#include <cstdio>

int main() {
    std::fputs("dupscan: not built yet\n", stderr);
    return 1;
}
