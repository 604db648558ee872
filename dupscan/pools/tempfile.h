// The common part of the temporary-file pools (DiskPool and FilePool): the
// directory they keep their block files in, the names of those files, the
// seek both use, the checks of Read and Write, and the bookkeeping of a
// block taken or released. Each pool names, creates, opens and positions its
// own files; this part adds no virtual operation, so every slot but Avail
// stays the pool's own.
//
// A pool keeps its directory as a NUL-terminated text of at most 80 bytes,
// ending in a backslash or a colon unless empty. While a block's file is
// being named, the name is written behind the directory part and cut off
// again right after use:
//
//   _tempdir: | directory (<= 66) | \ | T0000042.$$$ | NUL |   (80 bytes)
//             ^ _tempdirlen counts the directory and its backslash
#pragma once

#include <cstdint>

#include "dupscan/pools/pool.h"

const int TEMPDIRSIZE = 80;              // bytes of _tempdir
const int TEMPDIRMAX = 66;               // longest directory text that leaves room for a name
const POOLSIZE TEMPPOOLMAX = 2147483647; // default sum and largest block of a file pool

// Copies `dir` (empty when null) into `tempdir`, adding a backslash unless
// it is empty or ends in a backslash or a colon; sets `len`. A text longer
// than TEMPDIRMAX leaves `tempdir` empty and returns false.
bool tempdir_set(char* tempdir, int16_t& len, const unsigned char* dir);

// Writes the name made by `format` from `id` behind the directory part;
// false (and nothing written) when it does not fit.
bool tempdir_name(char* tempdir, int16_t len, const char* format, int32_t id);

// Cuts the name off again.
inline void tempdir_cut(char* tempdir, int16_t len) {
    tempdir[len] = '\0';
}

// The upper-cased drive letter the directory names ("D:..."), or 0.
int tempdir_drive(const char* tempdir, int16_t len);

// Free bytes on the drive with that letter, from the DOS free-space query.
POOLSIZE tempdir_free(int drive);

// 'A' plus the DOS current drive.
int tempdir_currentdisk();

// Seeks from the start of the file; 0 when the position reached is pos,
// else 1.
int tempdir_seek(int handle, POOLSIZE pos);

// The base of DiskPool and FilePool. Its fields follow the Pool fields.
class tempfilepool : public Pool {
public:
    // Free bytes on drive() (the directory's drive, or the current one), at
    // most MaxSum().
    POOLSIZE Avail() override;

protected:
    // Limits and directory (a backslash added unless it ends in one or a
    // colon). A directory that leaves no room for a file name sets
    // POOLERR_CREATE and limits under which the pool takes no block, and
    // returns false.
    bool install(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    // The drive letter the directory names, else the current drive's.
    int drive();

    // Seeks from the start of the file; 0 when the position reached is pos,
    // else POOLERR_SEEK and 1.
    int seek(int handle, POOLSIZE pos);

    // True when mb holds a block of this pool.
    bool holds(const POOLBUF& mb);

    // The checks Read and Write share: 0 when the transfer may go ahead,
    // else -1 with POOLERR_NOBUFFER (null buf), POOLERR_NOBLOCK (no block of
    // this pool) or POOLERR_RANGE (len bytes at start not inside the block).
    int Check(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);

    // Deletes the file named behind the directory, then cuts the name off;
    // 0, or -1 with POOLERR_DELETE when the delete fails.
    int deletefile();

    // Books mb's block as handed out (error 0).
    void taken(const POOLBUF& mb);
    // Books mb's block as released and empties the handle (error 0); 0.
    int released(POOLBUF& mb);

    char _tempdir[TEMPDIRSIZE]; // directory, then a file name behind it
    int16_t _tempdirlen;        // length of the directory part
};
