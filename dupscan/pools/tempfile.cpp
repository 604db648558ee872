// Directory texts, file names, free space and seeks of the file pools.
#include "dupscan/pools/tempfile.h"

#include <cstdio>
#include <cstring>

#include "dupscan/dos/drives.h"
#include "dupscan/dos/files.h"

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
    if (n < 0 || len + n >= TEMPDIRSIZE)
        return false;
    std::memcpy(tempdir + len, name, size_t(n) + 1);
    return true;
}

int tempdir_drive(const char* tempdir, int16_t len) {
    if (len < 2 || tempdir[1] != ':')
        return 0;
    char c = tempdir[0];
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

POOLSIZE tempdir_free(int drive) {
    if (drive >= 'a' && drive <= 'z')
        drive = drive - 'a' + 'A';
    dos::dfree d;
    dos::getdfree(drive - 64, &d);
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
