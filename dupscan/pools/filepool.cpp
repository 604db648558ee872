// The file pool: one temporary file per block, open while the block lives.
#include "dupscan/pools/filepool.h"

#include "dupscan/dos/files.h"
#include "dupscan/pools/tempfile.h"

// Keeps each block in a temporary file of its own. Alloc creates the file and packs its open
// handle and name number into mb.pid; Read and Write seek on that handle, and Free rebuilds the
// name from the number to delete the file. The counter and the set of held numbers are shared by
// all file pools, so two pools in one directory never hold the same name.
int32_t FilePool::_nextid = 0;
std::bitset<65536> FilePool::_inuse;

namespace {

const char* const NAMEFORMAT = "F%07ld.$$$";

uint16_t number(int32_t id) {
    return uint16_t(uint32_t(id) & 0xFFFF);
}
int handleof(POOLID pid) {
    return int(uint32_t(pid) >> 16);
}

} // namespace

FilePool::FilePool(const char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize)
    : FilePool(reinterpret_cast<const unsigned char*>(tempdir), maxsum, minsize, maxsize) {}

FilePool::FilePool(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize,
                   POOLSIZE maxsize) {
    Install(tempdir, maxsum, minsize, maxsize);
}

void FilePool::Install(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize,
                       POOLSIZE maxsize) {
    // This caps the limit once, at install; Alloc asks the drive again for each block.
    if (install(tempdir, maxsum, minsize, maxsize))
        _maxsum = Minimum(_maxsum, FilePool_Avail(Disk()));
}

int FilePool::Disk() {
    return drive();
}

const char* FilePool::Name() {
    return "FILE";
}
char FilePool::Type() {
    return 'f';
}

bool FilePool::maketempname(int32_t id) {
    return tempdir_name(_tempdir, _tempdirlen, NAMEFORMAT, number(id));
}

int FilePool::Alloc(POOLBUF& mb) {
    if (Pool::Alloc(mb) != 0)
        return -1;
    // Adding as unsigned lets the counter wrap without signed overflow. The bound ends the search
    // when all 65536 numbers are held, and the test below then refuses the block.
    for (int skipped = 0; _inuse[number(_nextid)] && skipped < 65536; ++skipped)
        _nextid = int32_t(uint32_t(_nextid) + 1);
    int handle = -1;
    if (!_inuse[number(_nextid)] && maketempname(_nextid)) {
        handle = dos::creat(_tempdir);
        // Handle 0xFFFF with number 0xFFFF would pack into -1, the mark of an empty handle.
        if (handle > 0xFFFF || (handle == 0xFFFF && number(_nextid) == 0xFFFF)) {
            dos::close(handle); // the handle does not fit the block id
            handle = -1;
        }
        if (handle == -1)
            dos::unlink(_tempdir);
    }
    tempdir_cut(_tempdir, _tempdirlen);
    if (handle == -1) {
        _poolerr = POOLERR_CREATE;
        mb.pid = -1;
        return -1;
    }
    mb.pool = this;
    // Handle 5 and number 0x2345 give 0x00052345.
    mb.pid = POOLID(uint32_t(handle) << 16 | number(_nextid));
    // On refusal _nextid has not moved, so the next Alloc creates the same file again.
    if (FilePool_Avail(Disk()) < mb.size) {
        dos::close(handle);
        mb.pid = -1;
        return -1;
    }
    _inuse[number(_nextid)] = true;
    taken(mb);
    _nextid = int32_t(uint32_t(_nextid) + 1);
    return 0;
}

// The file is deleted while still open, and closed only once it is gone,
// so a failed delete leaves the block whole and its handle open.
int FilePool::Free(POOLBUF& mb) {
    if (!holds(mb))
        return -1;
    maketempname(mb.pid);
    if (deletefile() != 0)
        return -1;
    dos::close(handleof(mb.pid));
    _inuse[number(mb.pid)] = false;
    return released(mb);
}

int FilePool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (Check(buf, start, len, mb) != 0)
        return -1;
    int handle = handleof(mb.pid);
    if (seek(handle, start + len - 1) != 0 || seek(handle, start) != 0)
        return -1;
    // A short read counts as success, since the file may end before the block does.
    if (dos::read(handle, buf, len) < 0) {
        _poolerr = POOLERR_READ;
        return -1;
    }
    return 0;
}

int FilePool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (Check(buf, start, len, mb) != 0)
        return -1;
    int handle = handleof(mb.pid);
    if (seek(handle, start) != 0)
        return -1;
    if (dos::write(handle, buf, len) < 0) {
        _poolerr = POOLERR_WRITE;
        return -1;
    }
    return 0;
}
