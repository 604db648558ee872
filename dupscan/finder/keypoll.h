// The user abort: every callback of both walks polls the keyboard.
#pragma once

// Reads every waiting key without echo. At ESC it writes "dupscan aborted
// on user request." on standard error and returns 1; other keys are
// dropped. Returns 0 when the walk may go on.
int userabort();
