// CDatabaseFile: what lies at the path of a knowledge database, judged from
// the file's own bytes before the storage engine is let near it.
//
// Only a regular file can hold a knowledge database. Opening a file with the
// engine is not harmless: it checkpoints and removes a "-wal" it finds, and
// rolls back and removes a hot "-journal". So a file is first read here,
// without the engine: a knowledge database carries its mark (application id
// and user version) in the header of page 1. A database whose newest page 1
// has not been copied back from its log yet carries the mark in the log's
// last committed copy of page 1, which this reader finds by the log's own
// checksums. A file that carries no mark is foreign, and nothing may change
// it or its side files.
//
// It reads only; it never creates, writes, locks or removes anything. A
// database that this process holds open is not opened again (closing a
// second descriptor would drop the engine's locks): it was recognised when
// it was opened, and it counts as marked.
#pragma once

#include "memora/knowledge/status.h"

#include <cstdint>
#include <string>

class CDatabaseFile {
public:
    enum Kind {
        Missing,    // nothing at the path: a new database may be made there
        Empty,      // a regular file of 0 bytes: counts as missing
        Marked,     // a database file with the knowledge mark
        Foreign,    // a regular file without the mark, or one that cannot be read
        NotRegular, // a directory, device, FIFO or socket
    };

    // The kind of the file at the path (links followed).
    static Kind Inspect(const char* pszPath, uint32_t nApplicationId, uint32_t nUserVersion);

    // Nothing, or nothing but 0 bytes, at the path (links followed): Inspect
    // would say Missing or Empty, whatever the mark. Reads no byte of a file.
    static bool HoldsNoDatabaseYet(const char* pszPath);

    // Why no knowledge database could be opened (or, with bCreate, made) at
    // the path whose kind Inspect gave, in words a person can act on: the
    // system's reason ("No such file or directory", "Permission denied"),
    // "not a regular file", "made by a newer version", "not a knowledge
    // database (an SQLite database of another program)" ..., with the code
    // of its kind (the errno's, NotFound, Invalid, Corrupt). Reads only.
    static CStatus Describe(const char* pszPath, Kind kind, bool bCreate, uint32_t nApplicationId,
                            uint32_t nUserVersion);
};
