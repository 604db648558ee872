// The finder's run (see finder.h).
#include "dupscan/finder/finder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dupscan/dos/ascii.h"
#include "dupscan/dos/dos.h"
#include "dupscan/dos/exitcodes.h"
#include "dupscan/finder/compare.h"
#include "dupscan/finder/comparetree.h"
#include "dupscan/finder/loadtree.h"
#include "dupscan/finder/messages.h"
#include "dupscan/finder/skipped.h"
#include "dupscan/pools/growpool.h"

int16_t matchcontent = 0;
int16_t matchname = 0;
int16_t matchlength = 0;
int16_t kill1 = 0;
int16_t kill2 = 0;
char dir1[DIRMAX] = "";
char dir2[DIRMAX] = ".";
LoadTree* tree1 = nullptr;
CompareTree* tree2 = nullptr;
AnyPool anypool("xeg");
const char* version = "dupscan v1.1 (Sep 26 1998), written by the dupscan developers";

namespace {

const char* const NOTABLE = "dupscan: out of memory for the file table\n";

const char* const USAGE = "usage: dupscan [/S][/C][/N] dir1[\\[filter]] [dir2][\\[filter]]\n"
                          "dir1,dir2:  path of directories to compare (default dir2 is .)\n"
                          "filter:     unix wildcards *,?,[a-z] can be used (default is *.*)\n"
                          "/S:         find duplicate files in subdirectories\n"
                          "/C:         match file content\n"
                          "/N:         match file name\n"
                          "/L:         match file length\n"
                          "/V:         show version\n"
                          "default options: /C\n";

// What the options asked for.
struct request {
    bool help = false;    // --help: the usage text, and nothing else
    bool version = false; // --version: the version line, and nothing else
    bool sub = false;     // walk subdirectories
    bool content = false; // /C given
    bool name = false;    // /N given
    bool length = false;  // /L given
};

// Reads the options in front of the first positional argument; returns the
// index of that argument.
int readoptions(int argc, char* argv[], request& req) {
    int i = 1;
    for (; i < argc && (argv[i][0] == '-' || argv[i][0] == '/'); ++i) {
        const char* word = argv[i] + 1;
        const bool help = std::strcmp(argv[i], "--help") == 0;
        if (help || std::strcmp(argv[i], "--version") == 0) {
            if (!req.help && !req.version)
                (help ? req.help : req.version) = true;
            continue;
        }
        switch (dos::upcase(word[0])) {
        case 'V':
            reportf("%s\n", version);
            continue;
        case 'S':
            req.sub = true;
            continue;
        case 'C':
            req.content = true;
            continue;
        case 'N':
            req.name = true;
            continue;
        case 'L':
            req.length = true;
            continue;
        }
        if (std::strcmp(word, "Kill1") == 0) {
            kill1 = 1;
            kill2 = 0;
        } else if (std::strcmp(word, "Kill2") == 0) {
            kill1 = 0;
            kill2 = 1;
        } else {
            errorf("invalid option: %s\n", argv[i]);
        }
    }
    return i;
}

void setmatch(const request& req) {
    if (!req.content && !req.name && !req.length) {
        matchcontent = 1;
        matchname = matchlength = 0;
    } else {
        matchcontent = req.content;
        matchname = req.name;
        matchlength = req.length;
    }
}

// Copies a directory argument, '/' taken as '\', and completes it. Links
// in the directories it names are followed, as the host's tools follow a
// link typed in a path; so a last part that is a link to a directory is a
// directory too.
void takedir(char* dir, const char* arg) {
    std::strcpy(dir, arg);
    for (char* p = dir; *p; ++p)
        if (*p == '/')
            *p = '\\';
    dos::followlinks(dir);
    makefilter(dir);
}

// The walker takes the last part of an expression that is neither a
// pattern nor an entry as the name of a file: the search then meets
// nothing, and says so. Below a pattern of drives or directories the
// name is looked for in each of them, and not here.
void nothingnamed(const char* expr) {
    const char* name = nopath(expr);
    std::string in(expr, name);
    if (!*name || dirtree::haswildcards(expr) || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return;
    dos::ffblk f;
    if (dos::findfirst(expr, &f, dos::SEARCH_ALL) == 0)
        return;
    errorf("dupscan: nothing named '%s' in %s\n", name, in.empty() ? "." : in.c_str());
}

// Arguments past the options that the run does not take as they may have
// been meant: an option in the place of the second directory, anything
// after it.
void warnplaces(int argc, char* argv[], int first) {
    if (first + 1 < argc && (argv[first + 1][0] == '-' || argv[first + 1][0] == '/'))
        errorf("dupscan: '%s' taken as the second directory; options go before the "
               "directories\n",
               argv[first + 1]);
    for (int k = first + 2; k < argc; ++k)
        errorf("dupscan: '%s' after the second directory ignored\n", argv[k]);
}

// Items of DUPSCAN_DRIVES that could not be read: the drives may not be
// what the user meant, so nothing is searched.
bool drivesread() {
    for (const std::string& item : dos::unreadabledrives())
        errorf("dupscan: DUPSCAN_DRIVES: cannot read item '%s'\n", item.c_str());
    return dos::unreadabledrives().empty();
}

// The directories a completed expression names before its first wildcard:
// its drive and the components up to the first one with a wildcard,
// without the file pattern ("C:\A\B\*\*.TXT" gives "C:\A\B\"). False when
// the drive part has wildcards: nothing is fixed then.
bool fixedpart(const char* expr, std::string& fixed) {
    fixed.clear();
    const char* rest = expr;
    if (const char* colon = std::strchr(expr, ':')) {
        fixed.assign(expr, colon + 1);
        if (dirtree::haswildcards(fixed.c_str()))
            return false;
        rest = colon + 1;
    }
    const char* last = std::strrchr(rest, '\\');
    for (const char* p = rest; last != nullptr && p <= last;) {
        const char* q = std::strchr(p, '\\');
        std::string comp(p, q);
        if (dirtree::haswildcards(comp.c_str()))
            break;
        fixed += comp + "\\";
        p = q + 1;
    }
    return true;
}

// An expression can be searched unless its fixed part lies on no drive,
// does not exist or cannot be listed; then it says so. An expression that
// matches nothing can be searched.
bool searchable(const char* expr) {
    std::string fixed;
    if (!fixedpart(expr, fixed))
        return true;
    const char* reason = "Invalid drive";
    size_t colon = fixed.find(':');
    if (colon == std::string::npos || colon == 1) {
        if (dos::finddir((fixed + "*.*").c_str()) == 0)
            return true;
        if (dos::doserrno() != dos::DOSERR_INVALID_DRIVE)
            reason = dos::strerror(dos::lasterror());
    }
    errorf("dupscan: cannot search %s: %s\n", expr, reason);
    return false;
}

// The table has no room. When it could not take a single record, or when
// the heap file failed while it grew, the heap file's trouble is the
// cause; otherwise the memory ran out.
int noroom(bool empty) {
    if (GrowPool::Trouble() != 0 && (empty || GrowPool::TroubleInUse()))
        errorf("dupscan: cannot %s the heap file %s: %s\n",
               GrowPool::TroubleInUse() ? "write" : "create", GrowPool::TroubleFile(),
               GrowPool::TroubleText());
    else
        errorf("%s", NOTABLE);
    return EXITCODE_FATAL;
}

// When the two expressions are one, both walks list the same directories:
// the compare pass then takes the listings the load pass made instead of
// listing every directory again (findfile.h). Kept listings are forgotten
// when the passes end, however they end.
struct samewalk {
    explicit samewalk(bool same) {
        if (same)
            dos::recordlistings();
    }
    ~samewalk() { dos::forgetlistings(); }
};

// The load pass, the sort and the compare pass; the exit code.
int runpasses(bool sub) {
    if (tree1->Tree() == nullptr)
        return noroom(true);
    tree1->maxdown = tree2->maxdown = sub ? dirtree::NOLIMIT : 0;
    tree1->attrib = dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_ARCH;
    const bool same = std::strcmp(dir1, dir2) == 0;
    nothingnamed(dir1);
    if (!same)
        nothingnamed(dir2);
    samewalk listings(same);
    tree1->searchtree(dir1);
    if (tree1->full())
        return noroom(tree1->count() == 0);
    if (tree1->count() > 0) {
        if (matchcontent || matchlength)
            tree1->sorttree();
        if (same)
            dos::replaylistings();
        tree2->searchtree(dir2);
    }
    return EXITCODE_DONE;
}

// A report that could not be written (a full disk, a reader that went
// away while SIGPIPE is ignored) ends the run as a failure, with the
// reason the failed write gave; otherwise the exit code stays rc.
int outputwritten(int rc) {
    if (reportflush())
        return rc;
    errorf("dupscan: cannot write the output: %s\n", std::strerror(reportfailure()));
    return EXITCODE_FATAL;
}

} // namespace

void makefilter(char* s) {
    size_t n = std::strlen(s);
    if (n == 0 || s[n - 1] == '\\' || s[n - 1] == ':') {
        std::strcat(s, "*.*");
        return;
    }
    if (std::strpbrk(s, "*?") != nullptr)
        return;
    dos::ffblk f;
    if (dos::findfirst(s, &f, dos::SEARCH_ALL) == 0 && (f.ff_attrib & dos::FA_DIREC))
        std::strcat(s, "\\*.*");
}

void usage() {
    reportf("%s", USAGE);
    reportflush();
    std::exit(EXITCODE_FATAL);
}

int runfinder(int argc, char* argv[]) {
    reportinit();
    dos::terminit();
    request req;
    int first = readoptions(argc, argv, req);
    if (req.help || req.version) {
        reportf("%s", req.help ? USAGE : version);
        if (req.version)
            reportf("\n");
        return outputwritten(EXITCODE_DONE);
    }
    if (first >= argc)
        usage();
    warnplaces(argc, argv, first);
    if (!drivesread())
        return EXITCODE_NOSEARCH;
    for (int k = first; k < argc && k < first + 2; ++k)
        if (std::strlen(argv[k]) > size_t(ARGMAX)) {
            errorf("dupscan: argument too long: %s\n", argv[k]);
            return EXITCODE_FATAL;
        }
    setmatch(req);
    takedir(dir1, argv[first]);
    takedir(dir2, first + 1 < argc ? argv[first + 1] : ".");
    bool found1 = searchable(dir1);
    if (!searchable(dir2) || !found1)
        return EXITCODE_NOSEARCH;
    skipped_install();

    tree1 = new (std::nothrow) LoadTree;
    tree2 = tree1 ? new (std::nothrow) CompareTree(tree1) : nullptr;
    int rc = EXITCODE_FATAL;
    if (tree1 && tree2)
        rc = runpasses(req.sub);
    else
        errorf("%s", NOTABLE);
    delete tree1;
    delete tree2;
    tree1 = nullptr;
    tree2 = nullptr;
    skipped_summary();
    return outputwritten(rc);
}
