// The compare pass (see comparetree.h).
#include "dupscan/finder/comparetree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dupscan/dos/dos.h"
#include "dupscan/finder/compare.h"
#include "dupscan/finder/finder.h"
#include "dupscan/finder/keypoll.h"
#include "dupscan/finder/loadtree.h"
#include "dupscan/finder/messages.h"

CompareTree::CompareTree(LoadTree* loadtree) : loadtree(loadtree) {}

CompareTree::~CompareTree() = default;

namespace {

// No file of this name is there any more (the handle is only a probe).
bool gone(const char* path) {
    int h = dos::open(path, dos::OPEN_RDONLY);
    if (h >= 0) {
        dos::close(h);
        return false;
    }
    return dos::lasterror() == ENOENT || dos::lasterror() == ENOTDIR;
}

} // namespace

// The pair is looked at again through the open files first: a file that
// may be its partner seen twice is not deleted, nor a file whose partner
// is gone since it was listed (the pair may rest on a name or a length
// alone). A file that cannot be opened itself is left to the deletion,
// which gives the system's reason.
void CompareTree::kill(const char* path, const char* partner) {
    switch (dos::twofiles(path, partner)) {
    case dos::VIEW_SAME:
        errorf("%s: not deleted, it is the same file as %s\n", path, partner);
        return;
    case dos::VIEW_MAYBE:
        errorf("%s: not deleted, it may be %s seen through another mount\n", path, partner);
        return;
    case dos::VIEW_TWO:
        break;
    default:
        if (!gone(path) && gone(partner)) {
            errorf("%s: not deleted, %s is gone\n", path, partner);
            return;
        }
    }
    if (dos::unlink(path) == 0)
        std::printf("%s killed.\n", path);
    else
        syserror(path);
}

int CompareTree::searchtree(const char* root) {
    files = 0;
    return dirtree::searchtree(root);
}

// The two walks differ only in the attributes they take: the load pass
// leaves directories out.
bool CompareTree::recorded(const dos::ffblk& f) const {
    return loadtree->attrib == 0 || (f.ff_attrib & ~loadtree->attrib) == 0;
}

int CompareTree::found(const char* fullname) {
    if (userabort())
        return 0;
    // In a walk over the load pass's own listings, the n-th entry the load
    // pass would have recorded is its n-th record (the table checks the
    // path before it relies on that).
    int32_t place = recorded(fcb) ? files++ : -1;
    int32_t i = loadtree->searchequal(fullname, int32_t(fcb.ff_fsize), place);
    if (i < 0)
        return 1;
    char partner[sizeof fileinfo::fullname];
    std::strcpy(partner, loadtree->record(i)->fullname);
    // The search has just opened both when it compared them.
    int same = lastequalsame(fullname, partner);
    if (same < 0)
        same = dos::samefile(partner, fullname);
    if (same)
        return 1;
    std::printf("equal: %s %s\n", partner, fullname);
    if (kill1)
        kill(partner, fullname);
    if (kill2)
        kill(fullname, partner);
    return 1;
}

int CompareTree::entering(const char*) {
    return userabort() ? 0 : 1;
}
