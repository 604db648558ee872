// Work files: the program's own scratch files, such as the heap file.
//
// A work file is held under an exclusive lock (flock on its handle) from
// its open to its removal, so two runs that meet in one directory never
// share one. An existing file of the name is taken over only when no other
// process holds it, it has no second name (a hard link: writing to it
// would change another file), and it is a file of the kind the caller
// makes (empty, or beginning with the caller's identification text): a
// file left behind by a run that was killed. Any other file of that name
// is left untouched.
// While a work file is open, directory listings leave it out (by device
// and inode, whatever name or link it is reached by), so no walk records,
// compares or deletes it; a signal that ends the program removes it, as
// removal does only while its name still leads to it.
//
// Where a work file lies: a name with no drive and no `\` or `/` lies in
// the current directory of the current drive, unless the host working
// directory lies under no drive: then it lies in the host working
// directory itself, not in a mapped tree (named relative to it when the
// host cannot give its path). Any other name is a DOS path.
// This family does not read or write the files; the handles are ordinary
// handles of files.h.
#pragma once

#include <cstdint>
#include <string>

namespace dos {

// Opens or creates the work file name for reading and writing, locked, and
// cuts it to length 0. An existing file is taken over only when it is
// unlocked, has one name only, and is empty or begins with the identlen
// bytes of ident. Returns
// the handle, or -1 with lasterror(): EWOULDBLOCK when another process
// holds it, EEXIST when it is something else (left untouched), EACCES when
// it is read-only, or the failure of the open.
int workopen(const char* name, const void* ident, uint32_t identlen);

// Deletes the work file open as handle (only while its name still leads
// to the file the handle holds) and closes the handle. 0 or -1.
int workclose(int handle);

// The host path of the work file name, for messages. 0, or -1 for a name
// on an unmapped drive.
int workpath(const char* name, std::string& host);

// Free bytes where the work file name lies, capped as getdfree() reports a
// large drive; 0 when that cannot be asked.
uint32_t workfree(const char* name);

} // namespace dos
