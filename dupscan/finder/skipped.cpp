// Too-long paths of a run (see skipped.h).
#include "dupscan/finder/skipped.h"

#include <set>
#include <string>

#include "dupscan/dirtree/dirtree.h"
#include "dupscan/finder/messages.h"

namespace {

// Never emptied, so the count spans the whole run.
std::set<std::string>& seen() {
    static std::set<std::string> paths;
    return paths;
}

} // namespace

// The hook is static: set once before the first walk, it serves every walker.
void skipped_install() {
    dirtree::toolong = skipped_path;
}

void skipped_path(const char* formed, bool directory) {
    // A path already in the set, compared by exact text, is neither printed nor counted again.
    if (!seen().insert(formed).second)
        return;
    if (directory)
        errorf("path too long: %s (skipped with all it holds)\n", formed);
    else
        errorf("path too long: %s\n", formed);
}

int skipped_count() {
    return int(seen().size());
}

void skipped_summary() {
    int n = skipped_count();
    if (n == 0)
        return;
    // For n = 1 the three choices give "1 path", "closer to it", "bring it in".
    errorf("dupscan: %d %s too long skipped; map a drive letter closer to %s (DUPSCAN_DRIVES) "
           "to bring %s in\n",
           n, n == 1 ? "path" : "paths", n == 1 ? "it" : "them", n == 1 ? "it" : "them");
}
