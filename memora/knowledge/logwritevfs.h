// CLogWriteVfs: the storage engine's file layer for knowledge databases,
// which hands the engine's writes to the write-ahead log to the host in one
// piece per commit.
//
// The engine writes each frame of its log as two writes, a 24-byte header
// and the page, so a commit of six pages costs twelve system calls. This
// layer keeps the writes that follow each other in the log in a buffer and
// passes them on as one write: at the commit frame's page, so the commit
// itself reports a failure and is in the host's file (seen by every other
// process, kept by a kill) before the engine returns from it; and before
// anything that reads, sizes, syncs, truncates or closes the log, before a
// write elsewhere in the log, and before the engine publishes new frames
// in the shared index (its memory barrier), so nothing can see a frame that
// is still in the buffer. Every other file and call goes straight through.
//
// The layer lies over whatever file layer is the engine's default when a
// file is opened (a test's failing layer included) and is never
// registered as the default: a connection asks for it by name.
#pragma once

class CLogWriteVfs {
public:
    // The layer's name for sqlite3_open_v2, registered at the first call.
    static const char* Name();
};
