// document_bench: what keeping the file list view in step costs a check.
//
//   document_bench make-tree TREE N       N small files in 50 folders
//   document_bench learn DB TREE          adds every other file of TREE
//   document_bench check DB TREE RUNS     checks TREE against DB in a
//                                         document with its view on screen
//                                         (offscreen), alternately with the
//                                         view refreshed every 50 files and
//                                         with refreshing switched off
//
// The check runs the real worker with the event pump, as the progress window
// does; only the walk is timed. Times are wall-clock medians printed as
// "name value unit" lines, then their ratio.
#include "memora/knowledge/knowledgeworkers.h"
#include "memora/shell/memoradoc.h"
#include "memora/shell/memoraview.h"
#include "memora/shell/qtwalkerhost.h"

#include <QApplication>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int MakeTree(const std::string& tree, int nFiles) {
    for (int i = 0; i < nFiles; ++i) {
        const std::string dir = tree + "/d" + std::to_string(i % 50);
        std::filesystem::create_directories(dir);
        std::ofstream out(dir + "/f" + std::to_string(i) + ".dat", std::ios::binary);
        std::string content(1000 + (i * 7919) % 7000, '\0');
        for (size_t k = 0; k < content.size(); ++k)
            content[k] = char((i * 131 + k * 17) & 0xFF);
        out << content;
    }
    return 0;
}

int Learn(const std::string& db, const std::string& tree) {
    CKnowledgeBase base;
    if (!base.Open(db.c_str()))
        return 1;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i < files.size(); i += 2)
        base.AddPath(files[i].c_str());
    std::printf("records %d\n", base.GetRecordCount());
    return 0;
}

// Hands every file to the document but keeps its views as they are.
class CQuietDocument : public CWorkerDocument {
public:
    explicit CQuietDocument(CMemoraDoc& doc) : m_doc(doc) {}
    void CheckFile(const std::string& path) override { m_doc.CheckFile(path); }
    void AddFile(const std::string& path) override { m_doc.AddFile(path); }
    void UpdateAllViews() override {}

private:
    CMemoraDoc& m_doc;
};

int Check(const std::string& db, const std::string& tree, int nRuns) {
    CMemoraDoc doc;
    if (!doc.OnOpenDocument(QFile::decodeName(db.c_str())))
        return 1;
    doc.SetPathName(QFile::decodeName(db.c_str()), false);
    auto* pView = new CMemoraView; // deleted at the end
    doc.AddView(pView);
    pView->resize(800, 600);
    if (!qEnvironmentVariableIsSet("DOCUMENT_BENCH_HIDDEN")) // hidden: no painting at all
        pView->show();
    CQtWalkerHost host;
    CQuietDocument quiet(doc);

    std::vector<double> on, off;
    size_t nLeft = 0, nRight = 0;
    for (int run = -1; run < nRuns; ++run) { // run -1 warms the cache
        for (bool bRefresh : {true, false}) {
            doc.DeleteContents();
            pView->RefreshLists();
            QCoreApplication::processEvents();
            CCheckDirWalker worker(bRefresh ? static_cast<CWorkerDocument*>(&doc) : &quiet,
                                   tree + "/*.*");
            const auto tStart = Clock::now();
            worker.Run();
            const double seconds = std::chrono::duration<double>(Clock::now() - tStart).count();
            if (run >= 0)
                (bRefresh ? on : off).push_back(seconds);
            nLeft = doc.GetLeftList().size();
            nRight = doc.GetRightList().size();
        }
    }
    std::printf("records %d\nknown %zu\nunknown %zu\n", doc.GetRecordCount(), nLeft, nRight);
    std::printf("check_refreshed %.3f s\ncheck_quiet %.3f s\nratio %.3f\n", Median(on), Median(off),
                Median(on) / Median(off));
    doc.RemoveView(pView);
    delete pView;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make-tree" && argc == 4)
        return MakeTree(argv[2], std::atoi(argv[3]));
    if (command == "learn" && argc == 4)
        return Learn(argv[2], argv[3]);
    if (command == "check" && argc == 5)
        return Check(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
    std::fprintf(stderr, "usage: document_bench make-tree TREE N | learn DB TREE | "
                         "check DB TREE RUNS\n");
    return 2;
}
