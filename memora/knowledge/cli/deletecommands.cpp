// delete-known and delete-copies: the list, then the deletions through
// CFileDeletion, with their lines.
#include "deletecommands.h"

#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/directorycomparison.h"
#include "memora/knowledge/filedeletion.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/knowledgeworkers.h"
#include "memora/knowledge/tempdatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const int kExitOk = 0;      // every listed file went
const int kExitKept = 1;    // a file kept, or a directory not read
const int kExitTrouble = 2; // usage, database, engine or output failure

struct CDeleteArgs {
    CFileDeletion::Options options;
    std::vector<char*> operands; // what is not an option
};

int Usage() {
    std::fprintf(stderr, "usage: memora-cli delete-known [--dry-run] [--trash] DB PATH...\n"
                         "       memora-cli delete-copies [--dry-run] [--trash] DIR1 DIR2\n");
    return kExitTrouble;
}

// The options, anywhere before "--"; false for an unknown one.
bool ParseArgs(int argc, char** argv, CDeleteArgs& args) {
    bool bOptions = true;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (bOptions && strArg == "--") {
            bOptions = false;
        } else if (bOptions && strArg == "--dry-run") {
            args.options.bDryRun = true;
        } else if (bOptions && strArg == "--trash") {
            args.options.disposal = CFileDeletion::EDisposal::Trash;
        } else if (bOptions && strArg.size() > 1 && strArg[0] == '-') {
            std::fprintf(stderr, "memora-cli: unknown option: %s\n", argv[i]);
            return false;
        } else {
            args.operands.push_back(argv[i]);
        }
    }
    return true;
}

// Why a file stays, as its line on standard error says it.
std::string KeptReason(EDeleteCheck verdict, int nError, bool bTrash) {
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
               std::strerror(nError);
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
                     KeptReason(verdict, m_deletion.GetError(), m_bTrash).c_str(),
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
    bool m_bSkipped = false;          // a directory could not be read

private:
    CKnowledgeBase& m_base;
};

class CKnownWalker : public CCheckDirWalker {
public:
    CKnownWalker(CKnownList* pList, const std::string& strPattern, const CCliTools& tools)
        : CCheckDirWalker(pList, strPattern), m_pList(pList), m_tools(tools) {}
    void OnUnreadableDirectory(const std::string& strDirectory, int nError) override {
        std::fprintf(stderr, "cannot read: %s: %s\n", m_tools.escape(strDirectory).c_str(),
                     std::strerror(nError));
        m_pList->m_bSkipped = true;
    }

private:
    CKnownList* m_pList;
    const CCliTools& m_tools;
};

bool IsDirectory(const char* pszPath) {
    std::error_code ec;
    return std::filesystem::is_directory(pszPath, ec);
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

int RunDeleteKnown(int argc, char** argv, const CCliTools& tools) {
    CDeleteArgs args;
    if (!ParseArgs(argc, argv, args) || args.operands.size() < 2)
        return Usage();
    return CatchingEngineFailures([&] {
        CKnowledgeBase base;
        if (const int nExit = tools.openExisting(base, args.operands[0]))
            return nExit;
        CKnownList list(base);
        for (size_t i = 1; i < args.operands.size(); ++i) {
            const char* pszPath = args.operands[i];
            struct stat st;
            if (::stat(pszPath, &st) != 0) {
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
            CKnownWalker walker(&list, strPattern, tools);
            tools.runWalk(walker, &strPattern);
        }
        CDeletionRun run(args.options, tools, "known as: ");
        if (list.m_bSkipped)
            run.Kept();
        std::set<std::string> done; // a file named twice is taken once
        for (auto it = list.m_known.rbegin(); it != list.m_known.rend(); ++it)
            if (done.insert(*it).second)
                run.Report(*it, run.Deletion().DeleteKnown(base, *it));
        return run.GetExit();
    });
}

int RunDeleteCopies(int argc, char** argv, const CCliTools& tools) {
    CDeleteArgs args;
    if (!ParseArgs(argc, argv, args) || args.operands.size() != 2)
        return Usage();
    for (const char* pszDir : args.operands) {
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
        CDirectoryComparison comparison(db.GetPath(), tools.treePattern(args.operands[0]),
                                        tools.treePattern(args.operands[1]));
        comparison.SetDatabaseKept(false);
        comparison.Run([&](CDirectoryComparison::Phase, CFileWalker& walker,
                           const std::string& strPattern) { tools.runWalk(walker, &strPattern); });
        std::vector<std::string> listed; // the first file of each pair, in pair order
        std::map<std::string, std::vector<std::string>> partners;
        comparison.ForEachPair([&](const std::string& strStored, const std::string& strFile) {
            listed.push_back(strStored);
            partners[strStored].push_back(strFile);
        });
        CDeletionRun run(args.options, tools, "copy of: ");
        std::set<std::string> done;
        for (auto it = listed.rbegin(); it != listed.rend(); ++it)
            if (done.insert(*it).second)
                run.Report(*it, run.Deletion().DeleteCopy(*it, partners[*it]));
        return run.GetExit();
    });
}
