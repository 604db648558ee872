// CFingerprintPool: fingerprints files on worker threads ahead of a walk and
// hands the results back in the order the files were queued.
//
// A walk queues each file as it meets it; the workers take the queued files
// in turn, each computing one whole fingerprint, and the walk takes the
// results one by one, the oldest first, waiting for it when it is not ready
// yet. So whatever the number of workers, the walk sees its files in its own
// order; only the reading of the files runs beside it.
//
// The pool reads files and nothing else: it never touches a database, a
// document or the user interface, and the thread that queues is the only one
// that takes. Dropping the queue (Clear, or destroying the pool) lets the
// workers finish the file they hold and throws those results away.
//
// ThreadCount is the number of threads a walk fingerprints on: 1 means no
// workers (the walk reads each file itself when it handles it).
#pragma once

#include <cstddef>
#include <string>

#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/orderedworkqueue.h"

class CFingerprintPool {
public:
    enum { MaxThreads = 256 }; // the most threads a count or MEMORA_THREADS gives
    // Files a walk queues ahead of the one it handles, per worker: enough
    // that no worker waits for the walk to list or store the next file.
    static constexpr int FilesAheadPerThread = 16;

    // Starts nWorkers threads (at least one).
    explicit CFingerprintPool(int nWorkers);
    CFingerprintPool(const CFingerprintPool&) = delete;
    CFingerprintPool& operator=(const CFingerprintPool&) = delete;

    // Queues the file at the path; never waits.
    void Submit(const std::string& strPath) { m_queue.Submit(strPath); }
    // The fingerprint of the oldest queued file not taken yet, once it is
    // computed (ComputeFromPath: invalid when the file cannot be read). The
    // queue must not be empty.
    CFileFingerprint TakeOldest() { return m_queue.TakeOldest(); }
    // Files queued and not taken yet. Only the queuing thread changes this.
    std::size_t Pending() const { return m_queue.Pending(); }
    // Drops every queued file.
    void Clear() { m_queue.Clear(); }

    // The threads a walk fingerprints on: the count given to SetThreadCount,
    // else MEMORA_THREADS when it holds a number from 1 up, else the number
    // of processors this process may run on.
    static int ThreadCount();
    // 0 goes back to the default; a count over MaxThreads gives MaxThreads.
    static void SetThreadCount(int nThreads);
    // MEMORA_THREADS as a count, 0 when it is unset or no number from 1 up.
    static int ThreadsFromEnvironment();

private:
    COrderedWorkQueue<std::string, CFileFingerprint> m_queue; // paths in, fingerprints out

    static inline int s_nThreadCount = 0; // set by SetThreadCount; 0: the default
};
