// memora-cli: knowledge databases from the command line.
//
//   memora-cli add [--reread] DB PATH...    fingerprint the files and add them
//   memora-cli check [--reread] DB PATH...  "known: PATH" or "unknown: PATH" per file
//   memora-cli count DB           the number of records
//   memora-cli dump DB            one line per record
//   memora-cli copy FROM TO       every record of FROM that TO lacks, in table order
//   memora-cli compare DIR1 DIR2  "PATH1<tab>PATH2" per file of DIR2 identical
//                                 to a file of DIR1 (under another path)
//   memora-cli dups DIR           the same with DIR as both directories
//
// A PATH that is a directory stands for every file of its tree, walked as
// the desktop program walks it: the files of a directory, then its
// subdirectories; a directory that cannot be read is named on standard
// error ("cannot read: PATH: reason"), and so is every file not added, with
// the reason. add commits its additions in groups; SIGINT, SIGTERM and
// SIGHUP stop it after the group under way is committed and reported.
// compare and dups run on a temporary database in $TMPDIR that
// is removed afterwards, also on SIGINT, SIGTERM, SIGHUP and SIGPIPE.
// Names in every line, on standard output and standard error, are escaped
// as in dump. Progress goes to standard error when it is a terminal.
//
// DB, FROM and TO are knowledge database files or server addresses
// (postgresql:// or postgres:// URIs, see CDbAddress). copy creates TO as
// add creates DB; it never creates FROM.
//
// The same engine as the desktop program, without any user interface. Added
// files are stored under their absolute path (".." taken as the kernel
// takes it, from the real directory). add creates the database when
// nothing (or a 0-byte file) is at DB; check, count and dump never create
// one. Exit codes: 0 success (check: every file known), 1 some file unknown
// or not added, or a directory that could not be read, 2 no database at DB
// (reading), a database that cannot be opened or created, an engine
// failure, output that could not be written, or bad usage.
#include "memora/knowledge/additiongroup.h"
#include "memora/knowledge/additionqueue.h"
#include "memora/knowledge/dbaddress.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/directorycomparison.h"
#include "memora/knowledge/filereadings.h"
#include "memora/knowledge/fingerprintpool.h"
#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/knowledgeworkers.h"
#include "memora/knowledge/tempdatabase.h"
#include "memora/knowledge/treetally.h"
#include "memora/knowledge/walkerhost.h"
#include "memora/knowledge/walkprogress.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kCannotOpen[] = "Cannot open or create a Memora database, maybe access not permitted";

const int kExitOk = 0;               // everything done, every file known
const int kExitPartial = 1;          // a file unknown or not added
const int kExitTrouble = 2;          // no database, engine failure, usage
const int kFilesAheadPerThread = 16; // files fingerprinted ahead of the additions, per thread

struct CCommand {
    const char* pszName;                         // first argument
    bool bTakesFiles;                            // FILE... follows DB
    bool bCreates;                               // makes DB when nothing is there
    int (*pfnRun)(CKnowledgeBase&, int, char**); // runs over the files
};

int g_nOutputError = 0; // why standard output could not be written; 0 while it could
volatile std::sig_atomic_t g_nStopSignal = 0; // the signal that stopped add; 0 while none did
bool g_bReread = false;                       // --reread: every file of add and check is read

// Writes out what standard output holds, so that a message on standard
// error comes after it, and remembers why the first write that failed did.
// The reason is taken at the first flush after the failure: the stream
// keeps what it could not write until then.
void FlushOutput() {
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && g_nOutputError == 0)
        g_nOutputError = errno != 0 ? errno : EIO;
}

int Usage() {
    std::fprintf(stderr, "usage: memora-cli add [--reread] DB PATH...\n"
                         "       memora-cli check [--reread] DB PATH...\n"
                         "       memora-cli count DB\n"
                         "       memora-cli dump DB\n"
                         "       memora-cli copy FROM TO\n"
                         "       memora-cli compare DIR1 DIR2\n"
                         "       memora-cli dups DIR\n");
    return kExitTrouble;
}

// The path made absolute against the working directory, naming what the
// kernel would reach: "." is dropped, and ".." goes up from the directory
// reached so far with its links resolved (as the kernel goes up from a
// link's target), never lexically. Links that no ".." follows are kept, so
// the name stays the one the user gave.
std::string AbsolutePath(const char* pszPath) {
    std::string strOut;
    if (*pszPath != '/') {
        std::error_code ec;
        strOut = std::filesystem::current_path(ec).string();
        if (ec)
            return pszPath;
    }
    std::string_view rest(pszPath);
    while (!rest.empty()) {
        std::size_t nSlash = rest.find('/');
        std::string_view part = rest.substr(0, nSlash);
        rest = nSlash == std::string_view::npos ? std::string_view() : rest.substr(nSlash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part != "..") {
            strOut += '/';
            strOut += part;
            continue;
        }
        char szReal[PATH_MAX];
        if (::realpath(strOut.empty() ? "/" : strOut.c_str(), szReal))
            strOut = szReal;
        strOut.erase(std::min(strOut.size(), strOut.rfind('/')));
    }
    return strOut.empty() ? "/" : strOut;
}

// The name with backslash, tab, CR and newline escaped, so a line stays a record.
std::string EscapeName(const std::string& strName) {
    std::string strOut;
    for (char c : strName) {
        switch (c) {
        case '\\':
            strOut += "\\\\";
            break;
        case '\t':
            strOut += "\\t";
            break;
        case '\n':
            strOut += "\\n";
            break;
        case '\r':
            strOut += "\\r";
            break;
        default:
            strOut += c;
        }
    }
    return strOut;
}

// Why a file that was not added could not be: "empty", "unreadable:
// REASON", "2 GiB or larger" or "not a regular file".
std::string NotAddedReason(const char* pszPath) {
    struct stat st;
    if (::stat(pszPath, &st) != 0)
        return std::string("unreadable: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_size == 0)
        return "empty";
    if (st.st_size > std::numeric_limits<int32_t>::max())
        return "2 GiB or larger";
    // Opening the database itself here would drop the engine's locks on it.
    if (CHeldFiles::Contains(pszPath))
        return "unreadable: the database itself";
    int hFile = ::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (hFile < 0)
        return std::string("unreadable: ") + std::strerror(errno);
    ::close(hFile);
    return "unreadable: a read failed";
}

// Before a line on pStream (stdout or stderr): a progress line on the same
// terminal is erased first, so the line starts at the left margin.
void MakeRoomFor(std::FILE* pStream);

// The outcome of one addition; a file not added is named on standard
// error with the reason. Returns bAdded.
bool ReportAdded(const std::string& strPath, bool bAdded) {
    if (!bAdded) {
        MakeRoomFor(stderr);
        std::fprintf(stderr, "not added (%s): %s\n", NotAddedReason(strPath.c_str()).c_str(),
                     EscapeName(strPath).c_str());
    }
    return bAdded;
}

// The line of one checked file. Returns bKnown.
bool ReportChecked(const std::string& strPath, bool bKnown) {
    MakeRoomFor(stdout);
    std::printf("%s: %s\n", bKnown ? "known" : "unknown", EscapeName(strPath).c_str());
    return bKnown;
}

bool CheckOne(CKnowledgeBase& base, const std::string& strPath) {
    return ReportChecked(strPath, base.IsKnown(strPath.c_str()));
}

int RunCheck(CKnowledgeBase& base, int nFiles, char** ppszFiles) {
    int nExit = kExitOk;
    for (int i = 0; i < nFiles; ++i)
        if (!CheckOne(base, ppszFiles[i]))
            nExit = kExitPartial;
    return nExit;
}

int RunCount(CKnowledgeBase& base, int, char**) {
    std::printf("%ld\n", long(base.GetRecordCount()));
    return kExitOk;
}

// NAME <tab> SIZE <tab> 84 hex digits of the samples <tab> ten checksums
int RunDump(CKnowledgeBase& base, int, char**) {
    base.ForEachRecord([](const CFileFingerprint& fp) {
        std::string strLine = EscapeName(fp.GetName()) + '\t' + std::to_string(fp.GetSize()) + '\t';
        char szHex[3];
        for (int i = 0; i < CFileFingerprint::SampleBytes; ++i) {
            std::snprintf(szHex, sizeof szHex, "%02x", fp.GetSamples()[i]);
            strLine += szHex;
        }
        for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
            strLine += (i == 0 ? '\t' : ' ') + std::to_string(fp.GetChecksums()[i]);
        std::printf("%s\n", strLine.c_str());
        return true;
    });
    return kExitOk;
}

// Progress on a terminal: one line of standard error, redrawn at most ten
// times a second, with the files and bytes done (against the totals of the
// tree once a count beside the walk has them), the rate, and the file or
// directory reached, cut at the left to fit the terminal. A line of output
// meant for the same terminal erases it first (MakeRoom); it comes back at
// its next time.
class CTerminalProgress : public CWalkerHost, public CFileLabel {
public:
    // pszPattern: the tree walked, counted for its totals; null: no totals.
    explicit CTerminalProgress(const std::string* pPattern)
        : m_pPrevious(Install(this)), m_progress(Now()), m_nColumns(TerminalColumns()),
          m_bShown(false), m_bSharesStdout(isatty(STDOUT_FILENO) != 0) {
        if (pPattern)
            m_pTally = std::make_unique<CTreeTally>(*pPattern);
        s_pCurrent = this;
    }
    ~CTerminalProgress() override {
        std::fprintf(stderr, "\r\033[K");
        s_pCurrent = nullptr;
        Install(m_pPrevious);
    }
    CTerminalProgress(const CTerminalProgress&) = delete;
    CTerminalProgress& operator=(const CTerminalProgress&) = delete;

    // See MakeRoomFor.
    static void MakeRoom(std::FILE* pStream) {
        CTerminalProgress* pCurrent = s_pCurrent;
        if (!pCurrent || !pCurrent->m_bShown || (pStream == stdout && !pCurrent->m_bSharesStdout))
            return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        pCurrent->m_bShown = false;
    }
    bool DeliverPending() override { return !m_pPrevious || m_pPrevious->DeliverPending(); }
    void ShowStatusText(const std::string& strText) override { SetText(strText); }
    void SetText(const std::string& strText) override {
        m_strWhere = strText;
        ShowIfDue();
    }
    void SetFile(const std::string& strPath, uint64_t nLength) override {
        m_progress.Done(nLength);
        SetText(strPath);
    }

private:
    static double Now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static std::size_t TerminalColumns() {
        winsize size{};
        return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                               : kDefaultColumns;
    }
    void ShowIfDue() {
        const double dNow = Now();
        if (!m_progress.Due(dNow))
            return;
        if (m_pTally && m_pTally->IsDone())
            m_progress.SetTotals(m_pTally->GetFiles(), m_pTally->GetBytes());
        std::string strLine = m_progress.Line(dNow);
        std::string strWhere = EscapeName(m_strWhere);
        const std::size_t nWidth = m_nColumns > 1 ? m_nColumns - 1 : 0;
        const std::size_t nUsed = strLine.size() + 2;
        const std::size_t nRoom = nWidth > nUsed ? nWidth - nUsed : 0;
        if (strWhere.size() > nRoom) { // keep the end of the path, whole characters only
            std::size_t nCut = nRoom > 3 ? strWhere.size() - (nRoom - 3) : strWhere.size();
            while (nCut < strWhere.size() && (uint8_t(strWhere[nCut]) & 0xC0) == 0x80)
                ++nCut;
            strWhere = nRoom > 3 ? "..." + strWhere.substr(nCut) : std::string();
        }
        std::fprintf(stderr, "\r\033[K%s  %s", strLine.c_str(), strWhere.c_str());
        std::fflush(stderr);
        m_bShown = true;
    }

    static const std::size_t kDefaultColumns = 80; // when the terminal does not say

    CWalkerHost* m_pPrevious;             // the host installed before
    CWalkProgress m_progress;             // the figures
    std::unique_ptr<CTreeTally> m_pTally; // the count of the tree, or null
    std::size_t m_nColumns;               // width of the terminal
    std::string m_strWhere;               // the file or directory reached
    bool m_bShown;                        // a progress line stands on the terminal
    bool m_bSharesStdout;                 // standard output is a terminal too

    static inline CTerminalProgress* s_pCurrent = nullptr; // the progress shown now, or null
};

void MakeRoomFor(std::FILE* pStream) {
    CTerminalProgress::MakeRoom(pStream);
}

// Runs a walk, showing its progress when standard error is a terminal;
// pPattern names the tree whose totals the line shows (null: none).
void RunWalk(CFileWalker& walker, const std::string* pPattern) {
    if (!isatty(STDERR_FILENO)) {
        walker.Run();
        return;
    }
    CTerminalProgress progress(pPattern);
    walker.SetFileLabel(&progress);
    walker.Run();
    walker.SetFileLabel(nullptr);
}

bool IsDirectory(const char* pszPath) {
    std::error_code ec;
    return std::filesystem::is_directory(pszPath, ec);
}

// The walk pattern of a whole tree: the absolute directory and "*.*".
std::string TreePattern(const char* pszDir) {
    std::string strDir = AbsolutePath(pszDir);
    if (strDir.empty() || strDir.back() != '/')
        strDir += '/';
    return strDir + "*.*";
}

// The document side of the add and check workers: the knowledge base, the
// lines of check, the exit code. An add walk's additions are committed in
// groups (CAdditionGroup), and each outcome is reported in walk order once
// its group is committed. With fingerprints taken ahead on worker threads,
// the groups are stored on a thread of their own (CAdditionQueue) while the
// walk goes on; Finish commits the open group and reports the rest.
class CCliDocument : public CWorkerDocument {
public:
    // bReread: no remembered reading stands for a file (--reread, and files
    // named one by one, which no walk lists).
    CCliDocument(CKnowledgeBase& base, bool bAddsAhead, bool bReread)
        : m_base(base), m_nExit(kExitOk), m_readings(base, bReread) {
        if (bAddsAhead && CFingerprintPool::ThreadCount() > 1)
            m_pAdditions = std::make_unique<CAdditionQueue>(base);
    }

    int64_t Remembered(const std::string& strPath, const CFileIdentity& identity) override {
        return m_readings.Remembered(strPath, identity);
    }
    void Listed(const CFileIdentity& identity, int64_t nRemembered) override {
        m_listed = identity;
        m_nRemembered = nRemembered;
        m_bListed = true;
    }
    void CheckFile(const std::string& strPath) override {
        if (m_bListed && m_nRemembered != 0) {
            m_bListed = false;
            Checked(strPath, true); // the reading's record is the file's content
        } else
            CheckedRead(strPath, m_base.IsKnown(strPath.c_str()));
    }
    void AddFile(const std::string& strPath) override {
        CFileFingerprint fp;
        if (m_bListed && m_nRemembered != 0) {
            CFileReading reading;
            reading.record = m_nRemembered; // stored already: nothing to read
            m_bListed = false;
            AddToGroup(strPath, fp, reading);
            return;
        }
        if (!strPath.empty())
            fp.ComputeFromPath(strPath.c_str());
        AddPrepared(strPath, fp);
    }
    void CheckPrepared(const std::string& strPath, const CFileFingerprint& fp) override {
        CheckedRead(strPath, m_base.FindFingerprint(fp));
    }
    void AddPrepared(const std::string& strPath, const CFileFingerprint& fp) override {
        AddToGroup(strPath, fp, TakeFresh(strPath));
    }
    void UpdateAllViews() override { FlushOutput(); }

    // A directory of the tree could not be read: its files were skipped.
    void Skipped(const std::string& strDirectory, int nError) {
        Finish();
        FlushOutput();
        MakeRoomFor(stderr);
        std::fprintf(stderr, "cannot read: %s: %s\n", EscapeName(strDirectory).c_str(),
                     std::strerror(nError));
        m_nExit = kExitPartial;
    }

    // Commits the open group, waits for every queued one and reports them,
    // and stores the readings of the files checked. Throws the engine's
    // exception of a failed group.
    void Finish() {
        CloseGroup();
        ReportStored(0);
        StoreCheckReadings();
    }

    int GetExit() const { return m_nExit; }

private:
    // Groups queued on the writing thread and not reported yet, at most.
    static const std::size_t kGroupsAhead = 2;

    // Readings of checked files stored together, at most.
    static const std::size_t kCheckReadingsAtOnce = 1000;

    // The reading of the file just listed, for a file read now; none for a
    // file no walk listed.
    CFileReading TakeFresh(const std::string& strPath) {
        if (!m_bListed)
            return {};
        m_bListed = false;
        return m_readings.Fresh(strPath, m_listed);
    }
    void AddToGroup(const std::string& strPath, const CFileFingerprint& fp,
                    const CFileReading& reading) {
        m_group.Add(strPath, fp, reading);
        if (m_group.IsDue())
            CloseGroup();
    }
    // A checked file that was read: a known one's reading is remembered
    // with the record that matched.
    void CheckedRead(const std::string& strPath, bool bKnown) {
        CFileReading reading = TakeFresh(strPath);
        if (bKnown && reading.readAtNs != 0 && m_base.GetCurrentRecord() != 0) {
            reading.record = m_base.GetCurrentRecord();
            m_checkReadings.emplace_back(strPath, reading);
            if (m_checkReadings.size() >= kCheckReadingsAtOnce)
                StoreCheckReadings();
        }
        Checked(strPath, bKnown);
    }
    // What check remembers only spares later runs a reading: when it cannot
    // be stored (a base another run holds too long), the check's answers
    // stand and the next run reads those files again.
    void StoreCheckReadings() {
        if (m_checkReadings.empty())
            return;
        try {
            m_base.StoreReadings(CFileReadings::MachineId(), m_checkReadings);
        } catch (const CDbException& e) {
            MakeRoomFor(stderr);
            std::fprintf(stderr, "memora-cli: readings not remembered: %s\n", e.GetErrorMessage());
        }
        m_checkReadings.clear();
    }

    void CloseGroup() {
        if (m_group.IsEmpty())
            return;
        CAdditionGroup group = m_group.Take();
        if (!m_pAdditions) {
            std::vector<bool> added;
            m_base.AddGroup(group.GetFingerprints(), added, &group.GetReadings());
            Report(group.GetPaths(), added);
            return;
        }
        m_pAdditions->Submit(group.GetFingerprints(), group.GetReadings());
        m_queued.push_back(group.GetPaths());
        ReportStored(kGroupsAhead);
    }
    // Reports the groups committed, oldest first, and waits for the oldest
    // ones while more than nKeep are queued.
    void ReportStored(std::size_t nKeep) {
        while (!m_queued.empty() && (m_queued.size() > nKeep || m_pAdditions->IsOldestDone())) {
            const std::vector<std::string> paths = std::move(m_queued.front());
            m_queued.pop_front();
            Report(paths, m_pAdditions->TakeOldest());
        }
    }
    void Report(const std::vector<std::string>& paths, const std::vector<bool>& added) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (!ReportAdded(paths[i], added[i]))
                m_nExit = kExitPartial;
    }
    void Checked(const std::string& strPath, bool bKnown) {
        if (!ReportChecked(strPath, bKnown))
            m_nExit = kExitPartial;
    }

    CKnowledgeBase& m_base;                        // the database of the command
    int m_nExit;                                   // kExitOk or kExitPartial
    CAdditionGroup m_group;                        // the open group
    std::deque<std::vector<std::string>> m_queued; // paths of the queued groups, oldest first
    CFileReadings m_readings;                      // what need not be read again
    CFileIdentity m_listed{};                      // the file being handed over, as listed
    int64_t m_nRemembered = 0;                     // the record its trusted reading names, or 0
    bool m_bListed = false;                        // m_listed is the current file's
    std::vector<std::pair<std::string, CFileReading>> m_checkReadings; // to be stored
    std::unique_ptr<CAdditionQueue> m_pAdditions; // the writing thread, or null; last
};

// Files named one by one, added in the order given as a walk's additions
// are: with more than one thread their fingerprints are taken ahead on
// worker threads (the digest reads each file whole).
int RunAdd(CKnowledgeBase& base, int nFiles, char** ppszFiles) {
    CCliDocument doc(base, false, true);
    std::vector<std::string> paths;
    for (int i = 0; i < nFiles; ++i)
        paths.push_back(AbsolutePath(ppszFiles[i]));
    const int nThreads = CFingerprintPool::ThreadCount();
    if (nThreads <= 1 || nFiles <= 1) {
        for (int i = 0; i < nFiles && g_nStopSignal == 0; ++i)
            doc.AddFile(paths[i]);
    } else {
        CFingerprintPool pool(nThreads);
        const int nAhead = kFilesAheadPerThread * nThreads;
        int nQueued = 0;
        for (int i = 0; i < nFiles && g_nStopSignal == 0; ++i) {
            while (nQueued < nFiles && nQueued - i < nAhead)
                pool.Submit(paths[nQueued++]);
            doc.AddPrepared(paths[i], pool.TakeOldest());
        }
    }
    doc.Finish();
    return doc.GetExit();
}

// add: SIGINT, SIGTERM and SIGHUP stop the walk at its next file; the open
// group is committed and reported, and then the process ends as the signal
// would have (see main).
class CStopOnSignal : public CWalkerHost {
public:
    CStopOnSignal() : m_pPrevious(Install(this)) {
        struct sigaction action {};
        action.sa_handler = [](int nSignal) { g_nStopSignal = nSignal; };
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int nSignal : {SIGINT, SIGTERM, SIGHUP})
            sigaction(nSignal, &action, nullptr);
    }
    ~CStopOnSignal() override { Install(m_pPrevious); }
    CStopOnSignal(const CStopOnSignal&) = delete;
    CStopOnSignal& operator=(const CStopOnSignal&) = delete;

    bool DeliverPending() override { return g_nStopSignal == 0; }
    void ShowStatusText(const std::string&) override {}

private:
    CWalkerHost* m_pPrevious; // the host installed before
};

// A tree walker of the add or check worker that names each directory it
// cannot read.
template <class TWalker> class CReportingWalker : public TWalker {
public:
    CReportingWalker(CCliDocument* pDoc, const std::string& strPattern)
        : TWalker(pDoc, strPattern), m_pDoc(pDoc) {}
    void OnUnreadableDirectory(const std::string& strDirectory, int nError) override {
        m_pDoc->Skipped(strDirectory, nError);
    }

private:
    CCliDocument* m_pDoc; // the document that reports
};

// add and check over files and directory trees: a directory is walked with
// the add or check worker, a file goes to RunAdd or RunCheck.
int RunPaths(CKnowledgeBase& base, int nPaths, char** ppszPaths, bool bCheck) {
    int nExit = kExitOk;
    for (int i = 0; i < nPaths && g_nStopSignal == 0; ++i) {
        int nOne;
        int nFiles = 0; // files named one after another from i on
        while (i + nFiles < nPaths && !IsDirectory(ppszPaths[i + nFiles]))
            ++nFiles;
        if (nFiles > 0) {
            nOne = bCheck ? RunCheck(base, nFiles, ppszPaths + i)
                          : RunAdd(base, nFiles, ppszPaths + i);
            i += nFiles - 1;
        } else {
            CCliDocument doc(base, !bCheck, g_bReread);
            std::string strPattern = TreePattern(ppszPaths[i]);
            if (bCheck) {
                CReportingWalker<CCheckDirWalker> walker(&doc, strPattern);
                RunWalk(walker, &strPattern);
                doc.Finish();
            } else {
                CReportingWalker<CAddDirWalker> walker(&doc, strPattern);
                RunWalk(walker, &strPattern);
                doc.Finish();
            }
            nOne = doc.GetExit();
        }
        if (nOne != kExitOk)
            nExit = nOne;
    }
    return nExit;
}

int RunAddPaths(CKnowledgeBase& base, int nPaths, char** ppszPaths) {
    CStopOnSignal stop;
    return RunPaths(base, nPaths, ppszPaths, false);
}

int RunCheckPaths(CKnowledgeBase& base, int nPaths, char** ppszPaths) {
    return RunPaths(base, nPaths, ppszPaths, true);
}

// compare and dups: the load walk over the first tree and the compare walk
// over the second, on a temporary database, as the desktop program's
// comparison commands run them. One line per pair. SIGINT, SIGTERM, SIGHUP
// and SIGPIPE (a reader of the pairs that went away, memora-cli dups DIR |
// head) remove the temporary database as the normal end does, and then end
// the process as the signal would have (see CRemoveOnSignal).
int RunComparison(const char* pszDir1, const char* pszDir2) {
    for (const char* pszDir : {pszDir1, pszDir2}) {
        if (!IsDirectory(pszDir)) {
            std::fprintf(stderr, "memora-cli: not a directory: %s\n", EscapeName(pszDir).c_str());
            return kExitTrouble;
        }
    }
    CTempDatabaseFile db;
    if (!db.IsCreated()) {
        std::fprintf(stderr, "memora-cli: cannot create a temporary database in $TMPDIR\n");
        return kExitTrouble;
    }
    try {
        CDirectoryComparison comparison(db.GetPath(), TreePattern(pszDir1), TreePattern(pszDir2));
        comparison.SetDatabaseKept(false); // removed at the end: only the pairs count
        comparison.Run([](CDirectoryComparison::Phase, CFileWalker& walker,
                          const std::string& strPattern) { RunWalk(walker, &strPattern); });
        comparison.ForEachPair([](const std::string& strStored, const std::string& strFile) {
            std::printf("%s\t%s\n", EscapeName(strStored).c_str(), EscapeName(strFile).c_str());
        });
        FlushOutput();
        return kExitOk;
    } catch (const CDbException& e) {
        FlushOutput();
        std::fprintf(stderr, "memora-cli: %s\n", e.GetErrorMessage());
        return kExitTrouble;
    }
}

const CCommand kCommands[] = {
    {"add", true, true, RunAddPaths},
    {"check", true, false, RunCheckPaths},
    {"count", false, false, RunCount},
    {"dump", false, false, RunDump},
};

// Nothing, or nothing but 0 bytes, at the path: no database yet.
bool NoDatabaseYet(const char* pszPath) {
    struct stat st;
    return ::stat(pszPath, &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode) && st.st_size == 0;
}

const CCommand* FindCommand(const char* pszName) {
    for (const CCommand& command : kCommands)
        if (std::strcmp(command.pszName, pszName) == 0)
            return &command;
    return nullptr;
}

// A reading command's file that holds no database yet: said, true.
bool NoDatabaseFile(const char* pszAddress) {
    if (CDbAddress::IsServerAddress(pszAddress) || !NoDatabaseYet(pszAddress))
        return false;
    std::fprintf(stderr, "memora-cli: no knowledge database: %s\n", EscapeName(pszAddress).c_str());
    return true;
}

// String 130, and for a server knowledge base what the server said.
int CannotOpen(const char* pszAddress, const CKnowledgeBase& base) {
    std::fprintf(stderr, "%s\n", kCannotOpen);
    if (CDbAddress::IsServerAddress(pszAddress) && !base.GetOpenError().empty())
        std::fprintf(stderr, "memora-cli: %s: %s\n", CDbAddress::ToDisplay(pszAddress).c_str(),
                     base.GetOpenError().c_str());
    return kExitTrouble;
}

// copy: every record of FROM in table order into TO, as an addition of the
// fingerprint, so a record TO holds already (the same name ignoring case,
// the same content) is passed over. FROM is only read, never created.
int RunCopy(const char* pszFrom, const char* pszTo) {
    try {
        CKnowledgeBase from, to;
        if (NoDatabaseFile(pszFrom))
            return kExitTrouble;
        if (!from.Open(pszFrom, false))
            return CannotOpen(pszFrom, from);
        if (!CDbAddress::IsServerAddress(pszTo) && CHeldFiles::Contains(pszTo)) {
            std::fprintf(stderr, "memora-cli: %s and %s are one knowledge base\n",
                         EscapeName(pszFrom).c_str(), EscapeName(pszTo).c_str());
            return kExitTrouble;
        }
        if (!to.Open(pszTo, true))
            return CannotOpen(pszTo, to);
        long nCopied = 0, nHeld = 0;
        from.ForEachRecord([&](const CFileFingerprint& fp) {
            bool bAppended = false;
            if (to.AddFingerprint(fp, &bAppended))
                ++(bAppended ? nCopied : nHeld);
            return true;
        });
        std::printf("copied: %ld, held already: %ld\n", nCopied, nHeld);
        return kExitOk;
    } catch (const CDbException& e) {
        FlushOutput();
        std::fprintf(stderr, "memora-cli: %s\n", e.GetErrorMessage());
        return kExitTrouble;
    }
}

// The end of every run: output that could not be written (a full disk, a
// reader gone while SIGPIPE is ignored) makes it a failure, with the
// reason, never an empty success; otherwise the exit code stays nExit.
int OutputWritten(int nExit) {
    FlushOutput();
    if (g_nOutputError == 0)
        return nExit;
    std::fprintf(stderr, "memora-cli: cannot write the output: %s\n",
                 std::strerror(g_nOutputError));
    return kExitTrouble;
}

int Run(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    if (std::strcmp(argv[1], "compare") == 0)
        return argc == 4 ? RunComparison(argv[2], argv[3]) : Usage();
    if (std::strcmp(argv[1], "dups") == 0)
        return argc == 3 ? RunComparison(argv[2], argv[2]) : Usage();
    if (std::strcmp(argv[1], "copy") == 0)
        return argc == 4 ? RunCopy(argv[2], argv[3]) : Usage();
    const CCommand* pCommand = FindCommand(argv[1]);
    if (pCommand && pCommand->bTakesFiles && std::strcmp(argv[2], "--reread") == 0) {
        g_bReread = true;
        argv[2] = argv[1]; // the command moves up over the option
        ++argv;
        --argc;
    }
    if (!pCommand || (pCommand->bTakesFiles ? argc < 4 : argc != 3))
        return Usage();
    try {
        if (!pCommand->bCreates && NoDatabaseFile(argv[2]))
            return kExitTrouble;
        CKnowledgeBase base;
        if (!base.Open(argv[2], pCommand->bCreates))
            return CannotOpen(argv[2], base);
        return pCommand->pfnRun(base, argc - 3, argv + 3);
    } catch (const CDbException& e) {
        FlushOutput();
        std::fprintf(stderr, "memora-cli: %s\n", e.GetErrorMessage());
        return kExitTrouble;
    }
}

} // namespace

int main(int argc, char** argv) {
    const int nExit = OutputWritten(Run(argc, argv));
    if (g_nStopSignal != 0) { // everything stored is committed and reported
        std::signal(g_nStopSignal, SIG_DFL);
        std::raise(g_nStopSignal);
    }
    return nExit;
}
