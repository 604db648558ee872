// The compare pass (see comparetree.h).
#include "dupscan/finder/comparetree.h"

#include <cstdio>
#include <cstring>

#include "dupscan/dos/dos.h"
#include "dupscan/finder/finder.h"
#include "dupscan/finder/keypoll.h"
#include "dupscan/finder/loadtree.h"
#include "dupscan/finder/messages.h"

CompareTree::CompareTree(LoadTree* loadtree) : loadtree(loadtree) {}

CompareTree::~CompareTree() = default;

void CompareTree::kill(const char* path) {
    if (dos::unlink(path) == 0)
        std::printf("%s killed.\n", path);
    else
        syserror(path);
}

int CompareTree::found(const char* fullname) {
    if (userabort())
        return 0;
    int32_t i = loadtree->searchequal(fullname, int32_t(fcb.ff_fsize));
    if (i < 0)
        return 1;
    char partner[sizeof fileinfo::fullname];
    std::strcpy(partner, loadtree->Tree()->read(i)->fullname);
    if (dos::samefile(partner, fullname))
        return 1;
    std::printf("equal: %s %s\n", partner, fullname);
    if (kill1)
        kill(partner);
    if (kill2)
        kill(fullname);
    return 1;
}

int CompareTree::entering(const char*) {
    return userabort() ? 0 : 1;
}
