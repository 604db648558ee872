// Keyboard, terminal mode and the cleanup registry.
//
// kbhit() and getch() read standard input without waiting, whether it is a
// terminal, a pipe or a file; end of input, or no standard input, means no
// key. From a terminal, a key that sends an escape sequence (arrows,
// function keys, Alt with a key) reads as one key 0, as the prefix of an
// extended key reads on DOS, and its whole sequence is consumed: only ESC
// pressed alone reads as 27. terminit() switches a terminal on standard
// input to non-canonical, no-echo mode (signals stay on) and restores it at
// exit. A program in the background of its terminal neither reads nor
// switches it: it hears no keys, and the mode is switched once it comes to
// the foreground. The mode restored is the one the switch found, so a
// program started in the background and brought to the foreground gives
// back the mode the shell gave it, not the one its line editor had. On
// SIGINT, SIGTERM, SIGHUP and SIGPIPE the layer restores the terminal,
// deletes every file in the cleanup registry and ends the program by the
// signal. On SIGTSTP (Ctrl+Z) it restores the terminal before the program
// stops, and the mode is switched again once the program is in the
// foreground.
#pragma once

#include <csignal>

namespace dos {

int kbhit();    // nonzero when a key is waiting
int getch();    // the next key (0..255) without echo, or -1 when none is waiting
void kbreset(); // forgets a buffered key and a seen end of input (for tests)

void terminit();    // terminal mode for the run, exit and signal handlers; repeatable
void termrestore(); // puts the terminal back in the mode the switch found

// Files to delete when a signal ends the program (temporary files). The
// path is a DOS path; it is translated when registered. Registering the
// same path twice keeps one entry. Both return 0, or -1 when the registry
// is full (64 entries) or the path is not registered / cannot be translated.
int cleanup_add(const char* dospath);
int cleanup_remove(const char* dospath);
void cleanup_run(); // deletes every registered file and empties the registry

// While one lives, the signals that end the program wait: a step taken
// under it (a deletion and the line that records it) is done whole or not
// at all. A signal that came meanwhile ends the program when the last one
// goes.
class holdsignals {
public:
    holdsignals();
    ~holdsignals();
    holdsignals(const holdsignals&) = delete;
    holdsignals& operator=(const holdsignals&) = delete;

private:
    sigset_t _old; // the mask to go back to
};

} // namespace dos
