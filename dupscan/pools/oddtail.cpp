// The 2-byte transfer behind the last byte of an odd-length request.
#include "dupscan/pools/oddtail.h"

namespace {

struct tail {
    POOLSIZE at; // offset of the 2-byte transfer
    int index;   // which of its two bytes is the request's last
};

tail place(POOLSIZE start, unsigned len, uint64_t extent) {
    uint64_t last = uint64_t(start) + (len - 1);
    if (last + 1 >= extent && last >= 1)
        return {POOLSIZE(last - 1), 1};
    return {POOLSIZE(last), 0};
}

} // namespace

int oddtail_read(Pool& pool, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb,
                 uint64_t extent) {
    tail t = place(start, len, extent);
    unsigned char two[2];
    if (pool.Read(two, t.at, 2, mb) != 0)
        return -1;
    buf[len - 1] = two[t.index];
    return 0;
}

int oddtail_write(Pool& pool, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb,
                  uint64_t extent) {
    tail t = place(start, len, extent);
    unsigned char two[2];
    if (pool.Read(two, t.at, 2, mb) != 0)
        return -1;
    two[t.index] = buf[len - 1];
    return pool.Write(two, t.at, 2, mb) != 0 ? -1 : 0;
}
