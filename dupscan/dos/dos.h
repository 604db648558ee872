// The DOS services layer: the only part of dupscan that calls the host.
//
// The finder, the walker, the pools and the heap are written against the
// MS-DOS services they were designed for (directory search, drives, file
// handles, far heap, keyboard, critical-error interrupt). This layer offers
// those services, in Borland C style, on Linux. Every host call goes through
// one table of operations (hostops.h) that tests replace entry by entry.
//
// Include this header; the families live in aliases.h, drives.h, findfile.h, files.h,
// farheap.h, console.h, criterr.h and workfile.h.
#pragma once

#include "dupscan/dos/aliases.h"
#include "dupscan/dos/console.h"
#include "dupscan/dos/criterr.h"
#include "dupscan/dos/drives.h"
#include "dupscan/dos/farheap.h"
#include "dupscan/dos/files.h"
#include "dupscan/dos/findfile.h"
#include "dupscan/dos/workfile.h"
