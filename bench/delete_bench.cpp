// delete_bench: deleting known files among thousands of copies of one
// content, against checking the same files.
//
//   delete_bench DIR N [reverse]
//
// Makes N copies of one content in DIR/copies and a knowledge base with a
// record of each (appended in the files' order, or in reverse order, the
// one where the records of the files deleted first come first). Then, in
// one run: IsKnown of every file (the check that lists them), a dry run of
// the deletion over the list from its last file to its first, and the real
// deletion. Every copy but one goes. Prints "name value unit" lines.
#include "memora/knowledge/filedeletion.h"
#include "memora/knowledge/knowledgebase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point tStart) {
    return std::chrono::duration<double>(Clock::now() - tStart).count();
}

std::vector<std::string> MakeCopies(const std::string& strDir, int nCopies) {
    std::filesystem::create_directories(strDir);
    std::vector<std::string> files;
    char szName[32];
    for (int i = 0; i < nCopies; ++i) {
        std::snprintf(szName, sizeof szName, "/copy%06d", i);
        files.push_back(strDir + szName);
        std::ofstream(files.back(), std::ios::binary) << "one content, many copies\n";
    }
    return files;
}

// Deletes the list from its last file to its first; the number deleted.
int DeleteAll(CKnowledgeBase& base, const std::vector<std::string>& files, bool bDryRun) {
    CFileDeletion::Options options;
    options.bDryRun = bDryRun;
    CFileDeletion deletion(options);
    int nDeleted = 0;
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        nDeleted += deletion.DeleteKnown(base, *it) == EDeleteCheck::Deletable;
    return nDeleted;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: delete_bench DIR N [reverse]\n");
        return 2;
    }
    const std::string strDir = argv[1];
    const int nCopies = std::atoi(argv[2]);
    const bool bReverse = argc > 3 && std::strcmp(argv[3], "reverse") == 0;
    const std::vector<std::string> files = MakeCopies(strDir + "/copies", nCopies);
    CKnowledgeBase base;
    if (!base.Open((strDir + "/k.mdb").c_str(), true, CKnowledgeBase::Durability::Batched))
        return 2;
    std::vector<std::string> recorded = files;
    if (bReverse)
        std::reverse(recorded.begin(), recorded.end());
    for (const std::string& strFile : recorded) {
        CFileFingerprint fp;
        fp.ComputeFromPath(strFile.c_str());
        base.AppendContent(fp);
    }
    base.Flush();

    Clock::time_point tStart = Clock::now();
    int nKnown = 0;
    for (const std::string& strFile : files)
        nKnown += base.IsKnown(strFile.c_str());
    std::printf("check %.3f s (%d known)\n", Seconds(tStart), nKnown);
    tStart = Clock::now();
    const int nWould = DeleteAll(base, files, true);
    std::printf("dry-run %.3f s (%d would go)\n", Seconds(tStart), nWould);
    tStart = Clock::now();
    const int nDeleted = DeleteAll(base, files, false);
    std::printf("delete %.3f s (%d deleted)\n", Seconds(tStart), nDeleted);
    return nDeleted == nCopies - 1 ? 0 : 1;
}
