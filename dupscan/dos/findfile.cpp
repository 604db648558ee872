// Directory search over a snapshot of one directory (see findfile.h).
#include "dupscan/dos/findfile.h"

namespace dos {

struct findsnapshot {};

int findfirst(const char*, ffblk*, int) {
    return -1;
}
int findnext(ffblk*) {
    return -1;
}
bool dosmatch(const char*, const char*) {
    return false;
}
void packtime(time_t, uint16_t* ftime, uint16_t* fdate) {
    *ftime = 0;
    *fdate = 0x21;
}

} // namespace dos
