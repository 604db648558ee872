// Drives, current directories and DOS path translation.
//
// The environment variable DUPSCAN_DRIVES maps drive letters to host
// directories ("C=/;D=/srv/data", default "C=/"). The current drive is the
// mapped drive whose host root is the longest prefix of the working
// directory; its current directory is the rest of it, every other drive sits
// at its root. DOS paths ("C:\DIR\NAME", "\DIR", "SUB\NAME", "D:NAME") turn
// into host paths lexically: `.` and `..` never climb above the drive's root,
// and both `\` and `/` separate components. No letter case is folded here;
// directory search does its own case-insensitive resolution (findfile.h).
#pragma once

#include <string>
#include <vector>

namespace dos {

constexpr int MAXDIR = 1024; // room getcurdir() needs, terminating NUL included

// Re-reads DUPSCAN_DRIVES and the working directory. Every service runs it
// once on first use; tests call it after changing either.
void reset();

// The items of DUPSCAN_DRIVES that are no "letter=directory" (the letter
// A to Z, the directory not empty), as written; empty items are nothing.
// Such an item maps nothing.
const std::vector<std::string>& unreadabledrives();

int getdisk();               // current drive, 0 = A
int setdisk(int drive);      // makes drive (0 = A) current if it is mapped; returns the drive count
int drivecount();            // one more than the highest mapped drive index
bool cwdmapped();            // some mapped drive holds the host working directory
bool drivemapped(int drive); // drive 0 = A
const std::string& driveroot(int drive); // host root of a mapped drive ("" when unmapped)

// Borland form: drive 0 = current, 1 = A; writes the current directory with
// no drive and no leading backslash ("" at the root, "HOME\ME"). Returns 0,
// or -1 for an unmapped drive or a directory longer than the buffer.
int getcurdir(int drive, char* dir); // dir holds MAXDIR bytes
int getcurdir(int drive, char* dir, int size);

// Translates a DOS path as written (no case folding) into a host path.
// Returns 0, or -1 (error ENOENT, DOS code 3) for an unmapped drive.
// `drive` receives the drive index (0 = A) when not null.
int hostpath(const char* dospath, std::string& host, int* drive = nullptr);

// 1 when a and b name the same file: the same device and inode when both
// exist, otherwise the same host path text (letter case included).
int samefile(const char* a, const char* b);

} // namespace dos
