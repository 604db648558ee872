// File handles, the raw read stream and the free space of a drive.
//
// Paths are DOS paths taken exactly as written: no letter case is folded,
// so a path names one host file and never falls through to a case twin.
// Handles are host descriptors. Only regular files are files: opening a
// directory fails, and links, devices and FIFOs behave as missing. A file
// whose owner-write bit is clear is read-only: it cannot be opened for
// writing, created over or deleted ("Permission denied"). Failures return -1
// and leave their codes in criterr.h; EIO, ENOMEDIUM and EROFS on writes go
// through the critical-error handler first.
//
// Call these as dos::open, dos::read, ...: the host library has functions of
// the same names.
#pragma once

#include <cstdint>
#include <cstdio> // SEEK_SET, SEEK_CUR, SEEK_END
#include <ctime>
#include <string>

namespace dos {

enum {
    OPEN_RDONLY = 0, // DOS access codes of open()
    OPEN_WRONLY = 1,
    OPEN_RDWR = 2,
};

// Creates a regular file, or cuts an existing one to length 0, and opens it
// for reading and writing. attrib FA_RDONLY makes the new file read-only;
// other bits are ignored. Never follows a symbolic link at the last
// component. Returns the handle or -1.
int creat(const char* path, int attrib = 0);
int open(const char* path, int access); // access OPEN_*; returns the handle or -1
int close(int handle);                  // 0 or -1
// Raw read and write: the byte count (less than len at end of file or on a
// full disk), or -1 on error.
int32_t read(int handle, void* buf, uint32_t len);
int32_t write(int handle, const void* buf, uint32_t len);
int64_t lseek(int handle, int64_t offset, int whence); // new position or -1
int64_t filelength(int handle);                        // length or -1
int chsize(int handle, int64_t size);                  // lengthens (zeros) or cuts to size; 0 or -1
int unlink(const char* path);                          // deletes a regular file; 0 or -1

// A stream that reads raw bytes of one regular file. Mode must begin with
// 'r' ("r" and "rb" are the same). The stream reads ahead while it is read
// in sequence; changes others make to the file meanwhile may not be seen.
// SEEK_END counts from the length the file had when it was opened.
struct stream;
stream* fopen(const char* path, const char* mode); // null on failure
int fclose(stream* s);                             // 0 or -1
// Reads up to n items of size bytes; returns how many were read whole.
// A partly read item is consumed all the same, as the C library does.
uint32_t fread(void* buf, uint32_t size, uint32_t n, stream* s);
int fseek(stream* s, int64_t offset, int whence); // 0 or -1
int64_t ftell(stream* s);
void rewind(stream* s);
int fileno(const stream* s); // the stream's handle, for filelength()
// True once a read of the stream found the file longer than it was at the
// opening: it grew while it was read.
bool streamgrew(const stream* s);
// 1 when both streams read the same host file (device and inode), else 0.
int samestream(const stream* a, const stream* b);

// What a decision about a file rests on: which host file it is, its length
// and its modification and change times to the nanosecond. Any write, any
// change of size, links or rights changes one of them.
struct filestamp {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = -1;
    timespec mtime = {};
    timespec ctime = {};
    bool regular = false; // a regular file (not a directory, link or device)
};
bool samestamp(const filestamp& a, const filestamp& b); // every field equal

// The stamp of the file as the stream found it when it was opened.
const filestamp& openedstamp(const stream* s);
// The stamp of the open file now (fstat of its handle); 0 or -1.
int streamstamp(const stream* s, filestamp& now);
// The stamp of what the path names now, the last component not followed
// when it is a link (lstat); 0 or -1 with the reason in lasterror().
int pathstamp(const char* path, filestamp& now);

// Opens streams of many files one after another, as fopen(path, "rb")
// does, for a reader that meets the files of one directory together: from
// the second file of a directory on, the directory is kept open and each
// file is looked up by its name alone in it. A kept directory is the one
// its path named when it was kept (one renamed or replaced since is not
// seen); it is let go at a file of another directory and when the opener
// goes.
class diropener {
public:
    diropener() = default;
    ~diropener();
    diropener(const diropener&) = delete;
    diropener& operator=(const diropener&) = delete;

    stream* fopen(const char* path); // null on failure, as fopen

private:
    void letgo();

    std::string _dir; // host directory of the last file, ending in '/'
    int _fd = -1;     // that directory, once kept
};

// Free space as the DOS query reports it (Borland getdfree): clusters of
// df_sclus sectors of df_bsec bytes. The free byte figure is capped at
// 2,147,450,880 (65535 clusters of 32 KiB), as DOS reports a large drive.
struct dfree {
    uint16_t df_avail; // free clusters
    uint16_t df_total; // all clusters (capped the same way)
    uint16_t df_bsec;  // bytes per sector
    uint16_t df_sclus; // sectors per cluster; 0xFFFF when the query failed
};
void getdfree(int drive, dfree* d); // drive 0 = current, 1 = A
uint32_t diskfree(int drive);       // free bytes as getdfree reports them (0 on failure)

} // namespace dos
