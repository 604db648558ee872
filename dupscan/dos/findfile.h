// Directory search: findfirst/findnext over a snapshot of one directory.
//
// findfirst resolves the directory part of its path ignoring ASCII case (an
// exact name wins, otherwise the first case twin in listing order), lists
// that directory at once, keeps the entries that pass the name pattern and
// the attribute mask, and hands out the first; findnext hands out the rest.
// Entries come in byte-wise order of their names, after `.` and `..` in any
// directory but a drive's root. Only regular files and directories are
// listed, never links, devices, FIFOs or sockets, nor names holding `\`,
// nor the program's own open work files (workfile.h).
//
// Attributes: FA_DIREC for directories, FA_ARCH for every regular file,
// FA_RDONLY when the owner-write bit is clear, FA_HIDDEN for names beginning
// with `.` (but not `.` and `..`, which carry FA_DIREC alone). Read-only and
// archive entries always qualify; hidden, system and directory entries only
// when their bit is in the mask. A mask of exactly FA_LABEL asks for the
// volume label, which no drive has.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

namespace dos {

enum {
    FA_RDONLY = 0x01,
    FA_HIDDEN = 0x02,
    FA_SYSTEM = 0x04,
    FA_LABEL = 0x08,
    FA_DIREC = 0x10,
    FA_ARCH = 0x20,
};

constexpr int SEARCH_ALL = 0xFF; // a search mask every entry passes

struct findsnapshot; // entries of one findfirst, shared by copies of its ffblk

struct ffblk {
    std::shared_ptr<const findsnapshot> ff_snap; // search state: the listing
    uint32_t ff_next = 0;                        // search state: next entry to hand out
    uint8_t ff_attrib = 0;                       // FA_* bits
    uint16_t ff_ftime = 0;                       // modification time, DOS-packed
    uint16_t ff_fdate = 0;                       // modification date, DOS-packed
    int64_t ff_fsize = 0;                        // length in bytes, 0 for a directory
    char ff_name[256] = {};                      // host name as stored, NUL-terminated
};

// 0 and the first entry in blk, or -1 (ENOENT / DOS 18 "no more files",
// or the failure that stopped the listing).
int findfirst(const char* path, ffblk* blk, int attrib);
int findnext(ffblk* blk); // 0 and the next entry, or -1 when none is left

// 0 when the directory part of path, resolved as findfirst resolves it,
// names a directory that can be opened for listing and whose entries can
// be looked at (the right to search it); -1 otherwise (DOS 15 for an
// unmapped drive, 3 for a missing directory, or the host's error). Lists
// nothing.
int finddir(const char* path);

// Makes the directories that a directory argument names (its components
// up to the first with a wildcard) follow symbolic links to directories,
// under their exact names, as the host's own tools follow a link typed in
// a path: in every later search of them and below them. Links inside the
// directories are still neither listed nor followed.
void followlinks(const char* path);

// Listings kept for a second walk over the same directories. While
// recording, every listing findfirst takes is kept under its path text and
// attribute mask. While replaying, a findfirst of a kept path text and mask
// hands out the kept listing, once, and forgets it; every other findfirst
// lists afresh. A deletion through unlink() forgets every kept listing, so
// a replay never shows a file the program itself has deleted since.
// forgetlistings() forgets them all and stops both.
void recordlistings();
void replaylistings();
void forgetlistings();

// DOS-style name match ignoring ASCII case: "*.*" matches every name, and a
// pattern without `*` or `?` only the whole name it spells (so `abc` never
// matches `abc.`: on this host they are two files). Otherwise the pattern
// and the name split at their last dot (a leading dot does not split), and
// `*` / `?` match within each part; a `?` may match nothing at the end of a
// name part.
bool dosmatch(const char* pattern, const char* name);

// Local time of t packed DOS-style, clamped to 1980-01-01 00:00:00 ..
// 2107-12-31 23:59:58.
void packtime(time_t t, uint16_t* ftime, uint16_t* fdate);

} // namespace dos
