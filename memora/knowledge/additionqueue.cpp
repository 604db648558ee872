// CAdditionQueue: the groups of additions on an ordered work queue of one
// thread.
#include "memora/knowledge/additionqueue.h"

#include "memora/knowledge/knowledgebase.h"

CAdditionQueue::CAdditionQueue(CKnowledgeBase& base)
    : m_base(base),
      m_queue(
          1, [this](const CQueued& queued) { return Store(queued); }, kGroupsPerWakeup) {}

std::vector<bool> CAdditionQueue::TakeOldest() {
    COutcome outcome = m_queue.TakeOldest();
    if (outcome.pError)
        std::rethrow_exception(outcome.pError);
    return std::move(outcome.added);
}

// Runs on the queue's thread, one group after the other.
CAdditionQueue::COutcome CAdditionQueue::Store(const CQueued& queued) {
    COutcome outcome;
    outcome.added.assign(queued.group.size(), false);
    if (m_bFailed) // the failure is reported first; nothing after it is stored
        return outcome;
    try {
        m_base.AddGroup(queued.group, outcome.added,
                        queued.readings.empty() ? nullptr : &queued.readings);
    } catch (...) {
        m_bFailed = true;
        outcome.pError = std::current_exception();
    }
    return outcome;
}
