// CAdditionQueue: groups of additions to a knowledge base stored on a
// thread of their own, in the order they were queued, with each group's
// outcomes handed back in that order.
//
// A walk that adds many files spends much of its time in the database.
// Queued here, each group is still one committed transaction
// (CKnowledgeBase::AddGroup), and every one of them runs on the one thread
// of the queue, so the walk goes on listing and fingerprinting while the
// database works. While the queue lives, nothing else may use the base.
//
// The outcomes of a group are taken back by the thread that queued it,
// oldest first, once the group is committed, so that what it reports comes
// in the order of the walk and never before the commit. A group whose
// engine call failed hands back the engine's exception when its outcomes
// are taken, and no group queued after it is stored. Dropping the queue
// (Clear, or destroying it) lets the group under way finish and stores none
// of the others.
#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/filereading.h"
#include "memora/knowledge/orderedworkqueue.h"

class CKnowledgeBase;

class CAdditionQueue {
public:
    using Group = std::vector<CFileFingerprint>;

    // Starts the thread that stores the groups into base (not owned; it
    // must outlive the queue).
    explicit CAdditionQueue(CKnowledgeBase& base);
    CAdditionQueue(const CAdditionQueue&) = delete;
    CAdditionQueue& operator=(const CAdditionQueue&) = delete;

    // Queues the group, with the readings of its files when given (see
    // CKnowledgeBase::AddGroup); never waits.
    void Submit(Group group, std::vector<CFileReading> readings = {}) {
        m_queue.Submit(CQueued{std::move(group), std::move(readings)});
    }
    // Is the oldest group not taken back yet committed (or failed). The
    // queue must not be empty.
    bool IsOldestDone() { return m_queue.IsOldestDone(); }
    // The outcomes of the oldest group not taken back yet, once it is
    // committed: AddGroup's answers. Throws what the engine threw for it.
    // The queue must not be empty.
    std::vector<bool> TakeOldest();
    // Groups queued and not taken back yet. Only the queuing thread changes
    // this.
    std::size_t Pending() const { return m_queue.Pending(); }
    // Drops every queued group not stored yet.
    void Clear() { m_queue.Clear(); }

private:
    struct COutcome {
        std::vector<bool> added;   // AddGroup's answers
        std::exception_ptr pError; // what it threw, or null
    };

    struct CQueued {
        Group group;                        // the fingerprints
        std::vector<CFileReading> readings; // theirs, or none
    };

    COutcome Store(const CQueued& queued);

    // A group is work enough to wake the storing thread for: it starts on
    // the first one queued, not once several wait.
    static constexpr std::size_t kGroupsPerWakeup = 1;

    CKnowledgeBase& m_base; // where the additions go; not owned
    bool m_bFailed = false; // a group threw: store no more (the queue's thread only)
    COrderedWorkQueue<CQueued, COutcome> m_queue; // one thread, started last
};
