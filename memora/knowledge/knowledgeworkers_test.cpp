// Tests of the check and add workers against a recording document.
#include "memora/knowledge/knowledgeworkers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "memora/knowledge/treefixture_test.h"

namespace {

// Records the calls a worker makes, with the file count at each view update.
class CRecordingDocument : public CWorkerDocument {
public:
    // CheckPrepared and AddPrepared are not overridden, so their base versions forward here and to
    // AddFile; a file is recorded the same way whether or not its fingerprint was taken ahead.
    void CheckFile(const std::string& path) override { calls.push_back("check " + path); }
    void AddFile(const std::string& path) override { calls.push_back("add " + path); }
    void UpdateAllViews() override { updatesAfter.push_back(static_cast<int>(calls.size())); }

    std::vector<std::string> calls;
    std::vector<int> updatesAfter; // document calls made before each update
};

// The directory kinds use only the pattern and the list kinds only the paths; a kind that matches
// none of the three names tested gives an add list worker. The worker keeps doc as a bare pointer,
// so doc must outlive the run.
std::unique_ptr<CFileWalker> MakeWorker(const std::string& kind, CWorkerDocument* doc,
                                        const std::vector<std::string>& paths,
                                        const std::string& pattern) {
    if (kind == "check dir")
        return std::make_unique<CCheckDirWalker>(doc, pattern);
    if (kind == "add dir")
        return std::make_unique<CAddDirWalker>(doc, pattern);
    // The cast gives both branches a common type, as pointers to two sibling classes do not
    // convert to each other.
    CListWalker* list = kind == "check list" ? static_cast<CListWalker*>(new CCheckListWalker(doc))
                                             : new CAddListWalker(doc);
    for (const std::string& path : paths)
        list->AddPath(path);
    return std::unique_ptr<CFileWalker>(list);
}

} // namespace

TEST(KnowledgeWorkers, EachHandsEveryFileToTheDocument) {
    CTreeFixture tree;
    std::vector<std::string> paths = {tree.File("one"), tree.File("two")};
    struct Case {
        const char* kind;
        const char* call;
    } cases[] = {{"check dir", "check "},
                 {"add dir", "add "},
                 {"check list", "check "},
                 {"add list", "add "}};
    for (const Case& c : cases) {
        CRecordingDocument doc;
        MakeWorker(c.kind, &doc, paths, tree.Path("*.*"))->Run();
        std::vector<std::string> expected = {c.call + paths[0], c.call + paths[1]};
        EXPECT_EQ(doc.calls, expected) << c.kind;
        // The count before each file is 0, then 1; only 0 divides by 50, and the file is handed
        // over before the refresh, so the single update sees one call.
        EXPECT_EQ(doc.updatesAfter, std::vector<int>{1}) << c.kind;
    }
}

TEST(KnowledgeWorkers, ViewsUpdateAtFilesOneFiftyOneAndOneHundredOne) {
    CTreeFixture tree;
    for (int i = 0; i < 120; ++i)
        tree.File("f" + std::to_string(1000 + i));
    CRecordingDocument doc;
    CCheckDirWalker walker(&doc, tree.Path("*.*"));
    walker.Run();
    EXPECT_EQ(doc.calls.size(), 120u);
    // Updates fall where the count before the file is 0, 50 or 100; the next would need 150, past
    // the 120 files.
    EXPECT_EQ(doc.updatesAfter, (std::vector<int>{1, 51, 101}));
    EXPECT_EQ(walker.GetFileCount(), 120);
}

TEST(KnowledgeWorkers, WithoutDocumentStopAtTheFirstFile) {
    CTreeFixture tree;
    std::vector<std::string> paths = {tree.File("one"), tree.File("two")};
    for (const char* kind : {"check dir", "add dir", "check list", "add list"}) {
        std::unique_ptr<CFileWalker> worker = MakeWorker(kind, nullptr, paths, tree.Path("*.*"));
        worker->Run();
        // The null document makes OnFile return false before the base OnFile runs, so the first
        // file is not counted.
        EXPECT_EQ(worker->GetFileCount(), 0) << kind;
        EXPECT_NE(worker->IsStopped(), 0) << kind;
    }
}
