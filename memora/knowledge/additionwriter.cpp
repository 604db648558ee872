// CAdditionWriter: the groups of a walk's additions, each one AddGroup.
#include "memora/knowledge/additionwriter.h"

#include "memora/knowledge/knowledgebase.h"

#include <memory>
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

namespace {

// A handler that commits each group into base.
CAdditionWriter::Handler CommitterInto(CKnowledgeBase& base) {
    return [&base](std::vector<CAddition>& group) { return CommitAdditions(base, group); };
}

// Handlers on further connections to base's server, up to nWriters in all
// with base's own: as many as open (a server short of connections leaves
// base's alone). Each handler owns its connection.
void AddServerWriters(const CKnowledgeBase& base, int nWriters,
                      std::vector<CAdditionWriter::Handler>& handlers) {
    while (int(handlers.size()) < nWriters) {
        auto pFurther = std::make_shared<CKnowledgeBase>();
        if (!pFurther->Open(base.GetAddress().c_str(), false))
            return;
        handlers.push_back([pFurther](std::vector<CAddition>& group) {
            return CommitAdditions(*pFurther, group);
        });
    }
}

} // namespace

std::unique_ptr<CAdditionWriter>
MakeAdditionWriter(CKnowledgeBase& base, const CEngineOptions& options, bool bOwnThread) {
    CWriterBounds bounds;
    bounds.nBatch = options.nGroupAdditions;
    bounds.batchTime = options.groupTime;
    bounds.bOwnThread = bOwnThread;
    std::vector<CAdditionWriter::Handler> handlers{CommitterInto(base)};
    if (bOwnThread && base.IsServer())
        AddServerWriters(base, options.nServerWriters, handlers);
    // Each further writer keeps one more group in hand.
    bounds.nBatchesAhead = options.nGroupsAhead + handlers.size() - 1;
    return std::make_unique<CAdditionWriter>(std::move(handlers), bounds);
}
