// The directory and file names of the temporary-file pools (DiskPool and
// FilePool), and the seek both use.
//
// A pool keeps its directory as a NUL-terminated text of at most 80 bytes,
// ending in a backslash or a colon unless empty. While a block's file is
// being named, the name is written behind the directory part and cut off
// again right after use:
//
//   _tempdir: | directory (<= 66) | \ | T0000042.$$$ | NUL |   (80 bytes)
//             ^ _tempdirlen counts the directory and its backslash
#ifndef DUPSCAN_POOLS_TEMPFILE_H
#define DUPSCAN_POOLS_TEMPFILE_H

#include <cstdint>

#include "dupscan/pools/pool.h"

const int TEMPDIRSIZE = 80; // bytes of _tempdir
const int TEMPDIRMAX = 66;  // longest directory text that leaves room for a name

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

#endif
