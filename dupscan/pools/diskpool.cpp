// The disk pool: one temporary file per block, open only while it is used.
#include "dupscan/pools/diskpool.h"

#include "dupscan/dos/files.h"
#include "dupscan/pools/tempfile.h"

// Keeps each pool block in a file that is reopened by name for every transfer. Alloc names the
// file from the shared counter and gives it its length through Write, Read and Write both run
// through Transfer, and Free rebuilds the name from the block's id. All of them use _tempdir as
// the path buffer, so a name put behind the directory has to be cut off again at _tempdirlen.
int32_t DiskPool::_nextid = 0;

namespace {

const char* const NAMEFORMAT = "T%07ld.$$$";

int32_t next(int32_t id) {
    // Adding as unsigned avoids signed overflow after 2147483647.
    return int32_t(uint32_t(id) + 1);
}

} // namespace

DiskPool::DiskPool(const char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize)
    : DiskPool(reinterpret_cast<const unsigned char*>(tempdir), maxsum, minsize, maxsize) {}

DiskPool::DiskPool(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize,
                   POOLSIZE maxsize) {
    Install(tempdir, maxsum, minsize, maxsize);
}

void DiskPool::Install(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize,
                       POOLSIZE maxsize) {
    install(tempdir, maxsum, minsize, maxsize);
}

const char* DiskPool::Name() {
    return "DISK";
}
char DiskPool::Type() {
    return 'd';
}

bool DiskPool::maketempname(int32_t id) {
    return tempdir_name(_tempdir, _tempdirlen, NAMEFORMAT, id);
}

int DiskPool::opentempfile() {
    int handle = dos::open(_tempdir, dos::OPEN_RDWR);
    // Cut before the result is looked at, so a failed open also leaves the bare directory.
    tempdir_cut(_tempdir, _tempdirlen);
    if (handle == -1)
        _poolerr = POOLERR_OPEN;
    return handle;
}

int DiskPool::Alloc(POOLBUF& mb) {
    if (Pool::Alloc(mb) != 0)
        return -1;
    int handle = maketempname(_nextid) ? dos::creat(_tempdir) : -1;
    if (handle == -1) {
        // Without a name behind the directory there is no file path to delete.
        if (_tempdir[_tempdirlen] != '\0')
            dos::unlink(_tempdir);
        tempdir_cut(_tempdir, _tempdirlen);
        _poolerr = POOLERR_CREATE;
        mb.pid = -1;
        return -1;
    }
    tempdir_cut(_tempdir, _tempdirlen);
    mb.pool = this;
    // Set before Write, because Transfer builds the file name from mb.pid.
    mb.pid = _nextid;
    dos::close(handle);
    unsigned char last = 0;
    // For a size of 1000 this writes one byte at offset 999, which makes the file 1000 bytes long.
    if (Write(&last, mb.size - 1, 1, mb) != 0) {
        mb.pid = -1;
        return -1;
    }
    taken(mb);
    _nextid = next(_nextid);
    return 0;
}

int DiskPool::Free(POOLBUF& mb) {
    if (!holds(mb))
        return -1;
    maketempname(mb.pid);
    // When the delete fails, released is not reached and the block stays counted.
    if (deletefile() != 0)
        return -1;
    return released(mb);
}

// Opens the block's file, seeks to start and moves len bytes.
int DiskPool::Transfer(bool out, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (Check(buf, start, len, mb) != 0)
        return -1;
    if (!maketempname(mb.pid)) {
        _poolerr = POOLERR_OPEN;
        return -1;
    }
    int handle = opentempfile();
    if (handle == -1)
        return -1;
    int result = 0;
    if (seek(handle, start) != 0) {
        result = -1;
    } else if ((out ? dos::write(handle, buf, len) : dos::read(handle, buf, len)) < 0) {
        _poolerr = out ? POOLERR_WRITE : POOLERR_READ;
        result = -1;
    }
    // Reached after a failed seek or transfer too, so the handle is closed on each path.
    dos::close(handle);
    return result;
}

int DiskPool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    return Transfer(false, buf, start, len, mb);
}

int DiskPool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    return Transfer(true, buf, start, len, mb);
}
