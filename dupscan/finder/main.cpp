// dupscan: finds files of equal content in two directory trees.
//
// The pool chain anypool under the file table is a static object of the
// finder, built before main and destroyed after it (finder.h).
#include "dupscan/finder/finder.h"

int main(int argc, char* argv[]) {
    return runfinder(argc, argv);
}
