// CConfirmQueue: the checks of a compare walk's candidate pairs (two files,
// not one reached twice, with equal bytes: IsSameFile and FilesEqual), run
// on worker threads and handed back in the order they were queued.
//
// Candidates that follow one another with one stored file share it
// (CStoredFile), so the thousands of copies of one content open the stored
// file once while each comparison still reads its bytes.
//
// The walk queues each candidate as it finds it and takes the answers back
// one by one, the oldest first, so its pairs keep walk order while the
// reading runs beside it. The workers read files and nothing else. Only the
// thread that queues takes answers. Destroying the queue drops what is not
// taken yet; the workers finish the comparison they hold.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "memora/knowledge/orderedworkqueue.h"
#include "memora/knowledge/storedfile.h"

class CConfirmQueue {
public:
    // Starts nWorkers threads (at least one).
    explicit CConfirmQueue(int nWorkers);
    CConfirmQueue(const CConfirmQueue&) = delete;
    CConfirmQueue& operator=(const CConfirmQueue&) = delete;

    // Queues whether strSecond is another file than strFirst with its bytes
    // (IsSameFile, then FilesEqual); never waits.
    void Submit(const std::string& strFirst, const std::string& strSecond);
    // Is the oldest comparison not taken yet done. The queue must not be empty.
    bool IsOldestDone() { return m_queue.IsOldestDone(); }
    // Its answer, once it is done. The queue must not be empty.
    bool TakeOldest() { return m_queue.TakeOldest(); }

private:
    using CFilePair = std::pair<std::shared_ptr<CStoredFile>, std::string>; // the two files

    COrderedWorkQueue<CFilePair, bool> m_queue; // file pairs in, answers out
    std::shared_ptr<CStoredFile> m_pLastStored; // the stored file of the last pair queued
};
