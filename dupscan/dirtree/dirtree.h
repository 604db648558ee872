// The directory tree walker.
//
// A dirtree walks the directory entries that a path expression names and
// calls back for each entry that passes its filters. An expression has up to
// three parts, each of which may hold wildcards: a drive pattern before ':',
// directory components separated by '\', and a file pattern as the last
// component ("[CD]:\*\*.TXT"). Besides the name patterns the walker filters
// by attributes, length, date and time, depth and drive. A derived class
// overrides found, told of every accepted entry, and entering, told of every
// directory before it is searched; either stops the whole walk by returning 0.
//
// The walker takes listings, their order, attributes and letter case from
// the DOS services layer as they come. The current path lives in one buffer
// of 80 characters that grows and shrinks in place; an entry whose path would
// not fit is neither reported nor entered, and is named on standard error
// (through toolong, which a program may replace).
// A walk is not re-entrant on the same object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dupscan/dos/dos.h"

class dirtree {
public:
    static constexpr int16_t NOLIMIT = 32767; // maxlevel and maxdown: every level
    static constexpr size_t MASKLEN = 50;     // room of each name pattern, NUL included
    static constexpr size_t PATHLEN = 80;     // room of the current path, NUL included

    dirtree();
    virtual ~dirtree();

    // Installs diskhandler as the critical-error handler with the given
    // policy code (see diskhandler.h).
    virtual void hardware_error(int handling);

    // Walks the expression root. Returns nonzero when the walk ran to its
    // end, 0 when a callback stopped it. A missing or empty root searches
    // the current directory of every drive.
    virtual int searchtree(const char* root);

    // Told of every accepted entry with its full path; fcb holds the entry.
    // Return nonzero to go on, 0 to stop the walk. s must not be changed.
    // The base prints s and a newline on standard output and returns 1.
    virtual int found(const char* s);

    // Told of every directory, its path ending in '\', before it is
    // searched. Return nonzero to go on, 0 to stop. The base returns 1.
    virtual int entering(const char* s);

    // Sets every filter to its default and matchcount to 0.
    void clearattr();

    // 1 when name matches pattern, base and extension matched apart.
    static int filematch(const char* name, const char* pattern);
    // 1 when the whole text s[0..slen) matches the whole pattern p[0..plen).
    static int filematch(const char* s, size_t slen, const char* p, size_t plen);
    // The same two for the name of a directory entry: ':' is an ordinary
    // character there, as host names may hold it. The walker matches entry
    // names with these; drive letters with the core matcher.
    static int entrymatch(const char* name, const char* pattern);
    static int entrymatch(const char* s, size_t slen, const char* p, size_t plen);
    // 1 when p holds '*', '?' or '['; 0 otherwise or when p is missing.
    static int haswildcards(const char* p);

    // Told of every entry the walk skips because its path does not fit
    // `path`: the path as it would have been formed, and whether it is a
    // directory, skipped with all it holds. It starts as toolongline; a
    // program may put its own in (the finder reports each path once a run).
    static void (*toolong)(const char* formed, bool directory);
    // Writes "path too long: <formed>" and a newline on standard error.
    static void toolongline(const char* formed, bool directory);

    // 1 when the entry passes every filter, mask being the file pattern.
    int matchattributes(const dos::ffblk* f, const char* mask);

    int16_t attrib;          // allowed attribute bits, 0 = any
    int32_t minsize;         // smallest accepted length
    int32_t maxsize;         // largest accepted length
    int16_t minlevel;        // smallest level reported and searched from
    int16_t maxlevel;        // largest level searched
    int16_t maxdown;         // levels below the start directory, 0 = none
    uint16_t mintime;        // earliest packed time, on mindate
    uint16_t mindate;        // earliest packed date
    uint16_t maxtime;        // latest packed time, on maxdate
    uint16_t maxdate;        // latest packed date
    char drivemask[MASKLEN]; // pattern on the drive letter, empty = all
    char filemask[MASKLEN];  // second pattern on file names, empty = none
    char dirmask[MASKLEN];   // pattern directories must match to be entered
    dos::ffblk fcb;          // the entry just accepted, for found
    int16_t level;           // depth of the current directory
    char path[PATHLEN];      // current path; a directory path ends in '\'
    int32_t matchcount;      // entries accepted in this walk
    int16_t toplevel;        // level where the file search started

protected:
    // The steps of a walk, each on the rest of the expression, with the
    // result convention of searchtree.
    int searchdrive(const char* root);
    int searchdirectory(const char* root);
    int searchfile(const char* mask);

private:
    const char* climb(const char* rest);
    int searchcomponent(const char* p, size_t plen, const char* rest);
    int descend(const char* name, const char* rest);
    int report(const dos::ffblk* f);
    void takeentry(const dos::ffblk& f);
    bool mayenter(const dos::ffblk* f) const;
    int enter(const dos::ffblk* f, const char* mask);
    bool fits(const char* name, const char* tail, bool directory) const;
    bool append(const char* name, const char* tail);
    int intime(uint16_t date, uint16_t time) const;
};
