// The user abort (see keypoll.h).
#include "dupscan/finder/keypoll.h"

#include "dupscan/dos/dos.h"
#include "dupscan/finder/messages.h"

namespace {
const int ESC = 27;
}

int userabort() {
    // Looping instead of testing one key lets an ESC queued behind other keys be found in this
    // same poll.
    while (dos::kbhit()) {
        if (dos::getch() == ESC) {
            errorf("dupscan aborted on user request.\n");
            return 1;
        }
    }
    return 0;
}
