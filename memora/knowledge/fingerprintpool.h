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
// How many workers a walk starts, and how far ahead it queues, is for
// CEngineOptions to say.
#pragma once

#include <cstddef>
#include <string>

#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/orderedworkqueue.h"

class CFingerprintPool {
public:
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

private:
    COrderedWorkQueue<std::string, CFileFingerprint> m_queue; // paths in, fingerprints out
};
