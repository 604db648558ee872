// CAdditionQueue: additions to a knowledge base stored on a thread of their
// own, in the order they were queued, with each outcome handed back in that
// order.
//
// A walk that adds many files spends most of its time in the database's
// commits. Queued here, each addition is still its own committed transaction
// (CKnowledgeBase::AddFingerprint), and every one of them runs on the one
// thread of the queue, so the walk goes on listing and fingerprinting while
// the database works. While the queue lives, nothing else may use the base.
//
// The outcome of an addition is taken back by the thread that queued it,
// oldest first, so that what it reports comes in the order of the walk. An
// addition whose engine call failed hands back the engine's exception when
// its outcome is taken, and no addition queued after it is stored. Dropping
// the queue (Clear, or destroying it) lets the addition under way finish and
// stores none of the others.
#pragma once

#include <cstddef>
#include <exception>

#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/orderedworkqueue.h"

class CKnowledgeBase;

class CAdditionQueue {
public:
    // Starts the thread that stores the additions into base (not owned; it
    // must outlive the queue).
    explicit CAdditionQueue(CKnowledgeBase& base);
    CAdditionQueue(const CAdditionQueue&) = delete;
    CAdditionQueue& operator=(const CAdditionQueue&) = delete;

    // Queues the addition of fp; never waits.
    void Submit(const CFileFingerprint& fp) { m_queue.Submit(fp); }
    // Is the oldest addition not taken back yet stored (or failed). The
    // queue must not be empty.
    bool IsOldestDone() { return m_queue.IsOldestDone(); }
    // Waits until the nOldest oldest additions not taken back yet are
    // stored (or failed).
    void WaitForOldest(std::size_t nOldest) { m_queue.WaitForOldest(nOldest); }
    // The outcome of the oldest addition not taken back yet, once it is
    // known: AddFingerprint's answer. Throws what the engine threw for it.
    // The queue must not be empty.
    bool TakeOldest();
    // Additions queued and not taken back yet. Only the queuing thread
    // changes this.
    std::size_t Pending() const { return m_queue.Pending(); }
    // Drops every queued addition not stored yet.
    void Clear() { m_queue.Clear(); }

private:
    struct COutcome {
        bool bAdded = false;       // AddFingerprint's answer
        std::exception_ptr pError; // what it threw, or null
    };

    COutcome Store(const CFileFingerprint& fp);

    CKnowledgeBase& m_base; // where the additions go; not owned
    bool m_bFailed = false; // an addition threw: store no more (the queue's thread only)
    COrderedWorkQueue<CFileFingerprint, COutcome> m_queue; // one thread, started last
};
