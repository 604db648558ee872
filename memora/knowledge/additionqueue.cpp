// CAdditionQueue: the additions on an ordered work queue of one thread.
#include "memora/knowledge/additionqueue.h"

#include "memora/knowledge/knowledgebase.h"

CAdditionQueue::CAdditionQueue(CKnowledgeBase& base)
    : m_base(base), m_queue(1, [this](const CFileFingerprint& fp) { return Store(fp); }) {}

bool CAdditionQueue::TakeOldest() {
    COutcome outcome = m_queue.TakeOldest();
    if (outcome.pError)
        std::rethrow_exception(outcome.pError);
    return outcome.bAdded;
}

// Runs on the queue's thread, one addition after the other.
CAdditionQueue::COutcome CAdditionQueue::Store(const CFileFingerprint& fp) {
    COutcome outcome;
    if (m_bFailed) // the failure is reported first; nothing after it is stored
        return outcome;
    try {
        outcome.bAdded = m_base.AddFingerprint(fp);
    } catch (...) {
        m_bFailed = true;
        outcome.pError = std::current_exception();
    }
    return outcome;
}
