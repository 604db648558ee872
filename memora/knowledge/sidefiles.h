// The side files the database engine may keep beside a database file: the
// write-ahead log, its shared-memory index and the rollback journal, each
// named by a suffix to the database's own name. Names only: nothing here
// opens, reads or removes a file.
#pragma once

#include <cstddef>

inline constexpr const char* kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};
inline constexpr std::size_t kLongestSideSuffix = sizeof "-journal"; // with its zero
