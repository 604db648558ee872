// CEngineOptions: every tuning number of the engine's walks in one place,
// with its default: how many threads fingerprint, how far the walk lists
// ahead of them, and how the one writer of a walk gathers what it stores
// (walkwriter.h).
//
// The process has one set of options: the defaults, with the thread count
// taken from the desktop's "Threads" setting or MEMORA_THREADS, else the
// processors this process may run on. A walk takes the options once, when
// it starts (Get), and every stage of it works with that copy. Set installs
// other options (the desktop's setting, or a test's small numbers); it is
// called only while no walk runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

struct CEngineOptions {
    static constexpr int kMostThreads = 256; // the most threads a count or MEMORA_THREADS gives

    // Threads a walk fingerprints on; 1: none beside the walk's own (it
    // reads each file when it handles it). 0: MEMORA_THREADS when it holds
    // a number from 1 up, else one per processor this process may run on.
    int nThreads = 0;
    // Files a walk lists ahead of the one it handles, per thread: enough
    // that no worker waits for the walk to list or store the next file.
    std::size_t nFilesAheadPerThread = 16;
    // Candidate pairs of a comparison whose bytes are compared ahead of the
    // walk, per thread.
    std::size_t nConfirmsAheadPerThread = 16;

    // An add walk's additions are committed in groups: a group is due once
    // it holds nGroupAdditions or its first addition has waited groupTime.
    std::size_t nGroupAdditions = 1000;
    std::chrono::milliseconds groupTime{100};
    // Groups handed to the writing thread and not reported yet, at most.
    std::size_t nGroupsAhead = 2;
    // Threads from which an add walk stores on a thread of its own; with
    // fewer it stores on the walk's thread.
    int nAddWriterFrom = 2;
    // Connections to a server base on which an add walk that stores on its
    // own threads commits groups at once, each on a thread of its own: a
    // group's statements keep one server process busy longer than the walk
    // takes to gather the next group. A file base has one writer.
    int nServerWriters = 3;

    // Files of a comparison's load walk handed to its writer at once, and
    // those batches handed over and not stored yet, at most.
    std::size_t nLoadBatch = 256;
    std::size_t nLoadBatchesAhead = 16;
    // Threads from which the load walk stores on a thread of its own. With
    // fewer, that thread only takes turns with the walk and the fingerprint
    // workers, and storing on the walk's thread is faster (bench/README.md).
    int nLoadWriterFrom = 4;
    // The largest file whose record the load walk of a database thrown away
    // afterwards may keep back: reading it again, when a second file of its
    // content comes, costs less than the record (bench/README.md).
    int64_t nKeptBackBytes = 64 * 1024;

    // Readings of checked files stored together, at most.
    std::size_t nCheckReadingsAtOnce = 1000;

    // The options installed, with nThreads resolved to a count from 1 up.
    static CEngineOptions Get();
    // Installs options (nThreads 0: the default count, as above); a count
    // over kMostThreads gives kMostThreads.
    static void Set(const CEngineOptions& options);
    // Set with the defaults but for the thread count (0: the default).
    static void SetThreads(int nThreads);
    // MEMORA_THREADS as a count, 0 when it is unset or no number from 1 up.
    static int ThreadsFromEnvironment();
};
