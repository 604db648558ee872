// CConfirmQueue: the compare walk's byte comparisons on an ordered work
// queue.
#include "memora/knowledge/confirmqueue.h"

#include "memora/knowledge/filecompare.h"

CConfirmQueue::CConfirmQueue(int nWorkers)
    : m_queue(kCompareThread, nWorkers,
              [](const CFilePair& files) { return FilesEqual(files.first, files.second); }) {}
