// The finder's run (see finder.h).
#include "dupscan/finder/finder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dupscan/dos/ascii.h"
#include "dupscan/dos/dos.h"
#include "dupscan/finder/comparetree.h"
#include "dupscan/finder/loadtree.h"
#include "dupscan/finder/messages.h"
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

// What the options asked for.
struct request {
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
        switch (dos::upcase(word[0])) {
        case 'V':
            std::printf("%s\n", version);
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

// Copies a directory argument, '/' taken as '\', and completes it.
void takedir(char* dir, const char* arg) {
    std::strcpy(dir, arg);
    for (char* p = dir; *p; ++p)
        if (*p == '/')
            *p = '\\';
    makefilter(dir);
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
    return 1;
}

// The load pass, the sort and the compare pass; the exit code.
int runpasses(bool sub) {
    if (tree1->Tree() == nullptr)
        return noroom(true);
    tree1->maxdown = tree2->maxdown = sub ? 32767 : 0;
    tree1->attrib = dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_ARCH;
    tree1->searchtree(dir1);
    if (tree1->full())
        return noroom(tree1->count() == 0);
    if (tree1->count() > 0) {
        if (matchcontent || matchlength)
            tree1->sorttree();
        tree2->searchtree(dir2);
    }
    return 0;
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
    if (dos::findfirst(s, &f, 0xFF) == 0 && (f.ff_attrib & dos::FA_DIREC))
        std::strcat(s, "\\*.*");
}

void usage() {
    std::printf("usage: dupscan [/S][/C][/N] dir1[\\[filter]] [dir2][\\[filter]]\n"
                "dir1,dir2:  path of directories to compare (default dir2 is .)\n"
                "filter:     unix wildcards *,?,[a-z] can be used (default is *.*)\n"
                "/S:         find duplicate files in subdirectories\n"
                "/C:         match file content\n"
                "/N:         match file name\n"
                "/L:         match file length\n"
                "/V:         show version\n"
                "default options: /C\n");
    std::exit(1);
}

int runfinder(int argc, char* argv[]) {
    dos::terminit();
    request req;
    int first = readoptions(argc, argv, req);
    if (first >= argc)
        usage();
    for (int k = first; k < argc && k < first + 2; ++k)
        if (std::strlen(argv[k]) > size_t(ARGMAX)) {
            errorf("dupscan: argument too long: %s\n", argv[k]);
            return 1;
        }
    setmatch(req);
    takedir(dir1, argv[first]);
    takedir(dir2, first + 1 < argc ? argv[first + 1] : ".");

    tree1 = new (std::nothrow) LoadTree;
    tree2 = tree1 ? new (std::nothrow) CompareTree(tree1) : nullptr;
    int rc = 1;
    if (tree1 && tree2)
        rc = runpasses(req.sub);
    else
        errorf("%s", NOTABLE);
    delete tree1;
    delete tree2;
    tree1 = nullptr;
    tree2 = nullptr;
    return rc;
}
