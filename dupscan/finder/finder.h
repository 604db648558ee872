// The finder's run: command line, options and the order of the passes.
//
// dupscan is given a first and a second directory expression. It walks the
// first (the load pass) and records every accepted file in the file table,
// sorts the table by length, walks the second (the compare pass) and, for
// each file found there, reports a recorded file of equal content, name or
// length. On request it deletes one file of every reported pair.
//
// This module reads the options, completes the two expressions, builds the
// walkers, runs the passes in order and tears everything down. The passes
// themselves live in loadtree.h and comparetree.h; the walking in dirtree.
// Directory arguments may use '/' for '\' (a host shell eats unquoted
// backslashes); an argument that begins with '/' is still an option.
#pragma once

#include <cstdint>

#include "dupscan/pools/anypool.h"

class LoadTree;
class CompareTree;

// Room of the two expression buffers; an argument may take ARGMAX
// characters so that makefilter can still append "\*.*".
constexpr int DIRMAX = 128;
constexpr int ARGMAX = DIRMAX - 5;

extern int16_t matchcontent; // match by content
extern int16_t matchname;    // match by file name
extern int16_t matchlength;  // match by file length
extern int16_t kill1;        // delete the first-walk file of each pair
extern int16_t kill2;        // delete the second-walk file of each pair
extern char dir1[DIRMAX];    // first expression, completed by makefilter
extern char dir2[DIRMAX];    // second expression, completed by makefilter
extern LoadTree* tree1;      // walker of the load pass; owns the file table
extern CompareTree* tree2;   // walker of the compare pass
extern AnyPool anypool;      // the pool chain "xeg" under the file table
extern const char* version;  // the version line

// Completes a directory expression in place so that it ends in a file
// pattern: "*.*" after an empty text, '\' or ':', "\*.*" after the name of
// an existing directory; a text with '*' or '?', or naming a file or
// nothing, stays as it is. s must have room for four more characters.
void makefilter(char* s);

// Writes the nine lines of the usage text and ends the program (exit 1).
[[noreturn]] void usage();

// Everything main does, on main's arguments; returns the exit code. Ends
// the program itself only through usage().
int runfinder(int argc, char* argv[]);
