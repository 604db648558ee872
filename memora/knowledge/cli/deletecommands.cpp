// delete-known and delete-copies: the list, then the deletions through
// CFileDeletion, with their lines.
#include "memora/knowledge/cli/deletecommands.h"

#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/directorycomparison.h"
#include "memora/knowledge/filedeletion.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/knowledgeworkers.h"
#include "memora/knowledge/tempdatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const int kExitOk = 0;      // every listed file went
const int kExitKept = 1;    // a file kept, or a directory not read
const int kExitTrouble = 2; // usage, database, engine or output failure

// The deletion's options as the command line asked for them.
CFileDeletion::Options DeletionOptions(const CDeleteRequest& request) {
    CFileDeletion::Options options;
    options.bDryRun = request.bDryRun;
    if (request.bTrash)
        options.disposal = CFileDeletion::EDisposal::Trash;
    return options;
}

// Why a file stays, as its line on standard error says it.
std::string KeptReason(EDeleteCheck verdict, const CStatus& failure, bool bTrash) {
    switch (verdict) {
    case EDeleteCheck::PartnerGone:
        return "its copy is gone";
    case EDeleteCheck::PartnerSameFile:
        return "its copy is the same file";
    case EDeleteCheck::PartnerDiffers:
        return "its copy differs now";
    case EDeleteCheck::PartnerMaybeSame:
        return "its copy may be the same file seen through another mount";
    case EDeleteCheck::NotKnown:
        return "not known any more";
    case EDeleteCheck::KnownOnlyAsItself:
        return "known only through its own record";
    case EDeleteCheck::KnownOnlyThroughRemoved:
        return "known only through files deleted just now";
    case EDeleteCheck::Gone:
        return "gone";
    case EDeleteCheck::ReadOnly:
        return "read-only";
    case EDeleteCheck::HeldDatabase:
        return "an open knowledge database";
    case EDeleteCheck::Changed:
        return "changed after it was compared";
    case EDeleteCheck::Failed:
        return std::string(bTrash ? "cannot move it to the Trash: " : "cannot delete it: ") +
               failure.GetMessage();
    case EDeleteCheck::Stopped:
        return "the output could not be written";
    case EDeleteCheck::Deletable:
        break;
    }
    return std::string();
}

// One run of deletions and their lines.
class CDeletionRun {
public:
    CDeletionRun(CFileDeletion::Options options, const CCliTools& tools, const char* pszWhy)
        : m_tools(tools), m_pszWhy(pszWhy), m_bDryRun(options.bDryRun),
          m_bTrash(options.disposal == CFileDeletion::EDisposal::Trash),
          m_deletion(WithAnnouncement(std::move(options))) {}

    // The outcome of one file: its line, and the exit code so far.
    void Report(const std::string& strPath, EDeleteCheck verdict) {
        if (verdict == EDeleteCheck::Deletable)
            return;
        m_tools.flushOutput();
        std::fprintf(stderr, "kept (%s): %s\n",
                     KeptReason(verdict, m_deletion.GetStatus(), m_bTrash).c_str(),
                     m_tools.escape(strPath).c_str());
        m_nExit = std::max(m_nExit, verdict == EDeleteCheck::Stopped ? kExitTrouble : kExitKept);
    }
    CFileDeletion& Deletion() { return m_deletion; }
    void Kept() { m_nExit = std::max(m_nExit, kExitKept); }
    int GetExit() const { return m_nExit; }

private:
    // The line before each deletion (a dry run's with what it rests on),
    // written out at once: false when it could not be, and nothing more
    // may go.
    CFileDeletion::Options WithAnnouncement(CFileDeletion::Options options) {
        options.announce = [this](const std::string& strPath) {
            if (m_bDryRun)
                return Write("would delete: " + m_tools.escape(strPath) + "\t" + m_pszWhy +
                             m_tools.escape(m_deletion.GetWitness()));
            return Write("deleted: " + m_tools.escape(strPath));
        };
        return options;
    }
    bool Write(const std::string& strLine) {
        std::printf("%s\n", strLine.c_str());
        m_tools.flushOutput();
        return !std::ferror(stdout);
    }

    const CCliTools& m_tools;
    const char* m_pszWhy;     // before the witness of a dry run's line
    const bool m_bDryRun;     // nothing is deleted
    const bool m_bTrash;      // files go to the Trash
    int m_nExit = kExitOk;    // kExitOk, kExitKept or kExitTrouble
    CFileDeletion m_deletion; // last: its announcement reaches the members above
};

// The check walk's side: known files in walk order.
class CKnownList : public CWorkerDocument {
public:
    explicit CKnownList(CKnowledgeBase& base) : m_base(base) {}
    void CheckFile(const std::string& strPath) override {
        if (m_base.IsKnown(strPath.c_str()))
            m_known.push_back(strPath);
    }
    void CheckPrepared(const std::string& strPath, const CFileFingerprint& fp) override {
        if (m_base.FindFingerprint(fp))
            m_known.push_back(strPath);
    }
    void AddFile(const std::string&) override {}
    void UpdateAllViews() override {}

    std::vector<std::string> m_known; // known files, in walk order
    bool m_bSkipped = false;          // a path could not be read

private:
    CKnowledgeBase& m_base;
};

bool IsDirectory(const char* pszPath) {
    struct stat st;
    return GetFileOps().stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// Engine failures end a command with the engine's message.
template <class Fn> int CatchingEngineFailures(Fn run) {
    try {
        return run();
    } catch (const CDbException& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "memora-cli: %s\n", e.GetErrorMessage());
        return kExitTrouble;
    }
}

} // namespace

int RunDeleteKnown(const CDeleteRequest& request, int nOperands, char** ppszOperands,
                   const CCliTools& tools) {
    return CatchingEngineFailures([&] {
        CKnowledgeBase base;
        if (const int nExit = tools.openExisting(base, ppszOperands[0]))
            return nExit;
        CKnownList list(base);
        for (int i = 1; i < nOperands; ++i) {
            const char* pszPath = ppszOperands[i];
            struct stat st;
            if (GetFileOps().stat(pszPath, &st) != 0) {
                std::fprintf(stderr, "cannot read: %s: %s\n", tools.escape(pszPath).c_str(),
                             std::strerror(errno));
                list.m_bSkipped = true;
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                list.CheckFile(tools.absolutePath(pszPath));
                continue;
            }
            const std::string strPattern = tools.treePattern(pszPath);
            CCheckDirWalker walker(&list, strPattern); // says what it cannot read
            tools.runWalk(walker, &strPattern);
        }
        CDeletionRun run(DeletionOptions(request), tools, "known as: ");
        if (list.m_bSkipped)
            run.Kept();
        std::set<std::string> done; // a file named twice is taken once
        for (auto it = list.m_known.rbegin(); it != list.m_known.rend(); ++it)
            if (done.insert(*it).second)
                run.Report(*it, run.Deletion().DeleteKnown(base, *it));
        return run.GetExit();
    });
}

int RunDeleteCopies(const CDeleteRequest& request, const char* pszDir1, const char* pszDir2,
                    const CCliTools& tools) {
    for (const char* pszDir : {pszDir1, pszDir2}) {
        if (!IsDirectory(pszDir)) {
            std::fprintf(stderr, "memora-cli: not a directory: %s\n", tools.escape(pszDir).c_str());
            return kExitTrouble;
        }
    }
    CTempDatabaseFile db;
    if (!db.IsCreated()) {
        std::fprintf(stderr, "memora-cli: cannot create a temporary database in $TMPDIR\n");
        return kExitTrouble;
    }
    return CatchingEngineFailures([&] {
        CDirectoryComparison comparison(db.GetPath(), tools.treePattern(pszDir1),
                                        tools.treePattern(pszDir2));
        comparison.SetDatabaseKept(false);
        comparison.Run([&](CDirectoryComparison::Phase, CFileWalker& walker,
                           const std::string& strPattern) { tools.runWalk(walker, &strPattern); });
        std::vector<std::string> listed; // the first file of each pair, in pair order
        std::map<std::string, std::vector<std::string>> partners;
        comparison.ForEachPair([&](const std::string& strStored, const std::string& strFile) {
            listed.push_back(strStored);
            partners[strStored].push_back(strFile);
        });
        CDeletionRun run(DeletionOptions(request), tools, "copy of: ");
        std::set<std::string> done;
        for (auto it = listed.rbegin(); it != listed.rend(); ++it)
            if (done.insert(*it).second)
                run.Report(*it, run.Deletion().DeleteCopy(*it, partners[*it]));
        return run.GetExit();
    });
}
