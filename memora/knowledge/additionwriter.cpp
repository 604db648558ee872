// CAdditionWriter: the groups of a walk's additions, each one AddGroup.
#include "memora/knowledge/additionwriter.h"

#include "memora/knowledge/knowledgebase.h"

#include <utility>

CAddedGroup CommitAdditions(CKnowledgeBase& base, std::vector<CAddition>& group) {
    std::vector<CFileFingerprint> fingerprints;
    std::vector<CFileReading> readings;
    CAddedGroup committed;
    fingerprints.reserve(group.size());
    readings.reserve(group.size());
    committed.paths.reserve(group.size());
    for (CAddition& addition : group) {
        fingerprints.push_back(std::move(addition.fp));
        readings.push_back(addition.reading);
        committed.paths.push_back(std::move(addition.strPath));
    }
    committed.nAppended = base.AddGroup(fingerprints, committed.added, &readings);
    return committed;
}

std::unique_ptr<CAdditionWriter>
MakeAdditionWriter(CKnowledgeBase& base, const CEngineOptions& options, bool bOwnThread) {
    CWriterBounds bounds;
    bounds.nBatch = options.nGroupAdditions;
    bounds.batchTime = options.groupTime;
    bounds.nBatchesAhead = options.nGroupsAhead;
    bounds.bOwnThread = bOwnThread;
    return std::make_unique<CAdditionWriter>(
        [&base](std::vector<CAddition>& group) { return CommitAdditions(base, group); }, bounds);
}
