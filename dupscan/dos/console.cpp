// Keyboard, terminal mode and the cleanup registry (see console.h).
#include "dupscan/dos/console.h"

namespace dos {

int kbhit() {
    return 0;
}
int getch() {
    return -1;
}
void terminit() {}
void termrestore() {}
int cleanup_add(const char*) {
    return 0;
}
int cleanup_remove(const char*) {
    return 0;
}
void cleanup_run() {}

} // namespace dos
