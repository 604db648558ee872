// The record of one found file, and the file table that holds them.
//
// A fileinfo is stored byte for byte in the table's pages: a little-endian
// signed 32-bit length followed by the NUL-terminated full path, 132 bytes,
// no padding.
#pragma once

#include <cstdint>

#include "dupscan/pools/dynarr.h"

#pragma pack(push, 1)
struct fileinfo {
    int32_t size;       // length of the file in bytes, from its directory entry
    char fullname[128]; // full path of the file, NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(fileinfo) == 132, "fileinfo is stored as is in pool pages");

typedef dynarr<fileinfo> dynarr_fileinfo_t; // the file table
