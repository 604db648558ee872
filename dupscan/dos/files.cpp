// File handles, the raw read stream and free space (see files.h).
#include "dupscan/dos/files.h"

namespace dos {

struct stream {
    int fd;
};

int creat(const char*, int) {
    return -1;
}
int open(const char*, int) {
    return -1;
}
int close(int) {
    return -1;
}
int32_t read(int, void*, uint32_t) {
    return -1;
}
int32_t write(int, const void*, uint32_t) {
    return -1;
}
int64_t lseek(int, int64_t, int) {
    return -1;
}
int64_t filelength(int) {
    return -1;
}
int chsize(int, int64_t) {
    return -1;
}
int unlink(const char*) {
    return -1;
}
stream* fopen(const char*, const char*) {
    return nullptr;
}
int fclose(stream*) {
    return -1;
}
uint32_t fread(void*, uint32_t, uint32_t, stream*) {
    return 0;
}
int fseek(stream*, int64_t, int) {
    return -1;
}
int64_t ftell(stream*) {
    return -1;
}
void rewind(stream*) {}
int fileno(stream* s) {
    return s ? s->fd : -1;
}
void getdfree(int, dfree* d) {
    *d = dfree{0, 0, 0, 0xFFFF};
}
uint32_t diskfree(int) {
    return 0;
}

} // namespace dos
