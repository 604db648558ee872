// Paths the walks of a run skip because they do not fit the walker's path
// buffer.
//
// Both passes may meet the same path; each is named once a run on standard
// error, a directory with a note that what it holds is skipped too. A run
// that skipped paths ends with one line that counts them and names the
// remedy: a drive letter mapped closer to them makes their paths short
// enough.
#pragma once

// Makes the walker report its too-long paths here.
void skipped_install();

// Names formed on standard error unless this run named it already.
// directory: it is a directory, skipped with all it holds.
void skipped_path(const char* formed, bool directory);

int skipped_count(); // distinct paths skipped so far

// The closing line, when any path was skipped:
//   dupscan: N path(s) too long skipped; map a drive letter closer to them
//   (DUPSCAN_DRIVES) to bring them in
void skipped_summary();
