// Directory texts, file names, free space, seeks and the shared base of the
// file pools.
#include "dupscan/pools/tempfile.h"

#include <cstdio>
#include <cstring>

#include "dupscan/dos/ascii.h"
#include "dupscan/dos/drives.h"
#include "dupscan/dos/files.h"

// Keeps a file pool's directory text and does the disk work its pools share. install stores the
// directory through tempdir_set; later a pool appends a file name with tempdir_name, uses the
// path, and cuts the name off so the buffer is a plain directory again. Failures are recorded in
// _poolerr, while taken and released keep the byte sum and block count in step with the blocks
// handed out.
bool tempdir_set(char* tempdir, int16_t& len, const unsigned char* dir) {
    const char* text = dir ? reinterpret_cast<const char*>(dir) : "";
    size_t n = std::strlen(text);
    tempdir[0] = '\0';
    len = 0;
    if (n > size_t(TEMPDIRMAX))
        return false;
    std::memcpy(tempdir, text, n + 1);
    if (n != 0 && text[n - 1] != '\\' && text[n - 1] != ':') {
        tempdir[n++] = '\\';
        tempdir[n] = '\0';
    }
    len = int16_t(n);
    return true;
}

bool tempdir_name(char* tempdir, int16_t len, const char* format, int32_t id) {
    char name[TEMPDIRSIZE];
    int n = std::snprintf(name, sizeof name, format, long(id));
    // The >= keeps a byte for the NUL: a 67-byte directory part and a 12-byte name give 79 and
    // just fit into 80.
    if (n < 0 || len + n >= TEMPDIRSIZE)
        return false;
    std::memcpy(tempdir + len, name, size_t(n) + 1);
    return true;
}

int tempdir_drive(const char* tempdir, int16_t len) {
    if (len < 2 || tempdir[1] != ':')
        return 0;
    return dos::upcase(tempdir[0]);
}

POOLSIZE tempdir_free(int drive) {
    dos::dfree d;
    // The query numbers drives from 1, so 'A' (65) becomes 1.
    dos::getdfree(dos::upcase(drive) - 64, &d);
    // 0xFFFF sectors per cluster is how getdfree reports failure; it counts as no free space.
    if (d.df_sclus == 0xFFFF)
        return 0;
    return POOLSIZE(d.df_avail) * d.df_bsec * d.df_sclus;
}

int tempdir_currentdisk() {
    return 'A' + dos::getdisk();
}

int tempdir_seek(int handle, POOLSIZE pos) {
    return dos::lseek(handle, int64_t(pos), SEEK_SET) == int64_t(pos) ? 0 : 1;
}

bool tempfilepool::install(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize,
                           POOLSIZE maxsize) {
    _maxsum = maxsum;
    _minsize = minsize;
    _maxsize = maxsize;
    if (tempdir_set(_tempdir, _tempdirlen, tempdir))
        return true;
    _poolerr = POOLERR_CREATE; // no room for a file name: the pool takes no block
    // A largest size of 0 with a smallest of 1 leaves no size that passes admission.
    _maxsum = _maxsize = 0;
    _minsize = 1;
    return false;
}

int tempfilepool::drive() {
    int drive = tempdir_drive(_tempdir, _tempdirlen);
    return drive ? drive : tempdir_currentdisk();
}

int tempfilepool::seek(int handle, POOLSIZE pos) {
    if (tempdir_seek(handle, pos) != 0) {
        _poolerr = POOLERR_SEEK;
        return 1;
    }
    return 0;
}

POOLSIZE tempfilepool::Avail() {
    return Minimum(tempdir_free(drive()), MaxSum());
}

bool tempfilepool::holds(const POOLBUF& mb) {
    return mb.pid != -1 && mb.pool == this;
}

int tempfilepool::Check(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (buf == nullptr)
        _poolerr = POOLERR_NOBUFFER;
    else if (!holds(mb))
        _poolerr = POOLERR_NOBLOCK;
    else if (!InBlock(start, len, mb.size))
        _poolerr = POOLERR_RANGE;
    else
        return 0;
    return -1;
}

int tempfilepool::deletefile() {
    // The delete needs the full path, so the name is cut off only afterwards, and also when the
    // delete fails.
    int gone = dos::unlink(_tempdir);
    tempdir_cut(_tempdir, _tempdirlen);
    if (gone != 0) {
        _poolerr = POOLERR_DELETE;
        return -1;
    }
    return 0;
}

void tempfilepool::taken(const POOLBUF& mb) {
    _poolerr = POOLERR_NONE;
    _sum += mb.size;
    ++_buffers;
}

int tempfilepool::released(POOLBUF& mb) {
    _poolerr = POOLERR_NONE;
    // mb.size must still be the value that taken added, or the sum drifts.
    _sum -= mb.size;
    --_buffers;
    mb.pid = -1;
    return 0;
}
