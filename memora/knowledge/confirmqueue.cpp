// CConfirmQueue: the compare walk's checks of its candidates on an ordered
// work queue.
#include "memora/knowledge/confirmqueue.h"

CConfirmQueue::CConfirmQueue(int nWorkers)
    : m_queue(kCompareThread, nWorkers,
              [](const CFilePair& files) { return files.first->PairsWith(files.second); }) {}

void CConfirmQueue::Submit(const std::string& strFirst, const std::string& strSecond) {
    if (!m_pLastStored || m_pLastStored->GetPath() != strFirst)
        m_pLastStored = std::make_shared<CStoredFile>(strFirst);
    m_queue.Submit({m_pLastStored, strSecond});
}
