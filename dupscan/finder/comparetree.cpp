// The compare pass (see comparetree.h).
#include "dupscan/finder/comparetree.h"

#include <cerrno>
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

// Says why path stays when the second look found it may be its partner:
// true for VIEW_SAME and VIEW_MAYBE.
bool oneview(int view, const char* path, const char* partner) {
    if (view == dos::VIEW_SAME)
        errorf("%s: not deleted, it is the same file as %s\n", path, partner);
    else if (view == dos::VIEW_MAYBE)
        errorf("%s: not deleted, it may be %s seen through another mount\n", path, partner);
    return view == dos::VIEW_SAME || view == dos::VIEW_MAYBE;
}

// A pair found by content may lose one file only while both paths still
// name the very files whose bytes were compared, unchanged since, and two
// files; f and fpartner are the streams they were read through.
bool stillcopies(const char* path, const char* partner, const dos::stream* f,
                 const dos::stream* fpartner) {
    int which = 0;
    int view = f && fpartner ? dos::recheck(path, f, partner, fpartner, &which) : dos::VIEW_CHANGED;
    if (view == dos::VIEW_TWO)
        return true;
    if (oneview(view, path, partner))
        return false;
    if (which == 0)
        errorf("%s: not deleted, it changed during the comparison\n", path);
    else
        errorf("%s: not deleted, %s changed during the comparison\n", path, partner);
    return false;
}

// A pair found by name or length alone is looked at again through the
// open files: a file that may be its partner seen twice is not deleted,
// nor a file whose partner is no file any more since it was listed. A
// file that cannot be opened itself is left to the deletion, which gives
// the system's reason.
bool stillpair(const char* path, const char* partner) {
    const int view = dos::twofiles(path, partner);
    if (view == dos::VIEW_TWO)
        return true;
    if (oneview(view, path, partner))
        return false;
    if (gone(path))
        return true;
    dos::filestamp now;
    if (dos::pathstamp(partner, now) != 0) {
        errorf("%s: not deleted, %s is gone\n", path, partner);
        return false;
    }
    if (!now.regular) {
        errorf("%s: not deleted, %s is not a file\n", path, partner);
        return false;
    }
    return true;
}

} // namespace

// The pair's line is written before anything is deleted, and the deletion
// with its line is one step the signals that end a run wait for: every
// file deleted has its line, whole. A line that cannot be written stops
// the deletions there.
bool CompareTree::kill(const char* path, const char* partner, const dos::stream* f,
                       const dos::stream* fpartner) {
    if (!reportflush())
        return false;
    dos::holdsignals hold;
    if (matchcontent ? !stillcopies(path, partner, f, fpartner) : !stillpair(path, partner))
        return true;
    if (dos::unlink(path) != 0) {
        syserror(path);
        return true;
    }
    return reportf("%s killed.\n", path) && reportflush();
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
    if (!reportf("equal: %s %s\n", partner, fullname))
        return 0;
    const dos::stream* ffile = nullptr;
    const dos::stream* fpartner = nullptr;
    if (matchcontent)
        lastcompared(fullname, partner, ffile, fpartner);
    if (kill1 && !kill(partner, fullname, fpartner, ffile))
        return 0;
    if (kill2 && !kill(fullname, partner, ffile, fpartner))
        return 0;
    return 1;
}

int CompareTree::entering(const char*) {
    return userabort() ? 0 : 1;
}
