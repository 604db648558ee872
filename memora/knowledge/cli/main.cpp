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
//   memora-cli delete-known DB PATH...   delete the files DB knows through
//                                        records of other files
//   memora-cli delete-copies DIR1 DIR2   delete the files of DIR1 with a copy
//                                        in DIR2 (both: deletecommands.h)
//
// A PATH that is a directory stands for every file of its tree, walked as
// the desktop program walks it: the files of a directory, then its
// subdirectories. Every command names on standard error, once, each
// directory it could not list or enter and each file it could not read
// ("cannot read: PATH: reason"), and add every file not added, with the
// reason; empty files and the database's own do not fail the run. add
// commits its additions in groups; SIGINT, SIGTERM and SIGHUP stop it after
// the group under way is committed and reported. compare
// and dups run on a temporary database in $TMPDIR that is removed
// afterwards, also on SIGINT, SIGTERM, SIGHUP and SIGPIPE. Names in every
// line, on standard output and standard error, are escaped as in dump.
// Progress goes to standard error when it is a terminal.
//
// Options (kOptions, and in each command's row of kCommands those it
// takes) may stand before or after the command word; "--" ends them.
// --format=json|csv and -0 write the answers for scripts (outputformat.h);
// --min-size, --max-size, --exclude and -x set what the walks take in
// (treefilter.h); --files-from adds paths from a list; -q and --summary
// decide what standard error holds beside what went wrong.
//
// DB, FROM and TO are knowledge database files or server addresses
// (postgresql:// or postgres:// URIs, see CDbAddress). copy creates TO as
// add creates DB; it never creates FROM.
//
// The same engine as the desktop program, without any user interface. Added
// files are stored under their absolute path (".." taken as the kernel
// takes it, from the real directory). add creates the database when
// nothing (or a 0-byte file) is at DB; check, count and dump never create
// one. Exit codes: 0 all done (check: every file known), 1 some file
// unknown or not handled, 2 no database at DB (reading), a database that
// cannot be opened or created, an engine failure, output that could not be
// written, or bad usage.
#include "memora/knowledge/additionwriter.h"
#include "memora/knowledge/cli/deletecommands.h"
#include "memora/knowledge/cli/outputformat.h"
#include "memora/knowledge/cli/treefilter.h"
#include "memora/knowledge/databasefile.h"
#include "memora/knowledge/dbaddress.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/directorycomparison.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/filereadings.h"
#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/knowledgeworkers.h"
#include "memora/knowledge/tempdatabase.h"
#include "memora/knowledge/treetally.h"
#include "memora/knowledge/walkerhost.h"
#include "memora/knowledge/walkprogress.h"
#include "memora/knowledge/writerwait.h"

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
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

const char kCannotOpen[] = "Cannot open or create a Memora database, maybe access not permitted";

const int kExitOk = 0;      // everything done, every file known
const int kExitPartial = 1; // a file unknown or not handled
const int kExitTrouble = 2; // no database, engine failure, usage

int g_nOutputError = 0; // why standard output could not be written; 0 while it could
volatile std::sig_atomic_t g_nStopSignal = 0; // the signal that stopped add; 0 while none did
bool g_bReread = false;                       // --reread: every file of add and check is read

// How the answers are written (--format, -0), and which of check's (--known,
// --unknown: neither means both).
struct CSettings {
    OutputFormat format = OutputFormat::Text;
    bool bKnownOnly = false;
    bool bUnknownOnly = false;
};
CSettings g_settings;
CDeleteRequest g_deleteRequest; // --dry-run, --trash

// What the run did, for its summary line.
struct CTally {
    enum Kind { None, Added, Checked, Compared } kind = None; // the command that counts
    long nAdded = 0;            // files stored, or found stored already
    long nKnown = 0;            // files checked and known
    long nUnknown = 0;          // files checked and unknown
    long nEmpty = 0;            // empty files passed over
    long nUnreadable = 0;       // files and folders named as not handled
    long nPairs = 0;            // pairs of identical files
    int32_t nRecordsBefore = 0; // add: the base's records at the start
    int32_t nRecordsAfter = 0;  // and at the end
};
CTally g_tally;
bool g_bQuiet = false;   // -q: standard error keeps only what went wrong
bool g_bSummary = false; // --summary: the summary line also when standard error is no terminal
CTreeFilter g_filter;    // --min-size, --max-size, --exclude, --one-file-system
int g_nAnswers = 0; // answers in the JSON document so far: each after the first follows a comma

// The start of the answers of a command in JSON (an object holding one
// array) or CSV (the header row).
void BeginAnswers(const char* pszJsonKey, const char* pszCsvHeader) {
    if (g_settings.format == OutputFormat::Json)
        std::printf("{\"%s\":[", pszJsonKey);
    else if (g_settings.format == OutputFormat::Csv)
        std::printf("%s\r\n", pszCsvHeader);
}

// The end of the answers, once every one is written: a document cut short
// by a failure stays unclosed.
void EndAnswers() {
    if (g_settings.format == OutputFormat::Json)
        std::printf("]}\n");
}

// The separator before the next JSON answer.
const char* NextAnswer() {
    return g_nAnswers++ == 0 ? "" : ",";
}

void WriteNullEnded(const std::string& strName) {
    std::fwrite(strName.data(), 1, strName.size(), stdout);
    std::fputc('\0', stdout);
}

// Writes out what standard output holds, so that a message on standard
// error comes after it, and remembers why the first write that failed did.
// The reason is taken at the first flush after the failure: the stream
// keeps what it could not write until then.
void FlushOutput() {
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && g_nOutputError == 0)
        g_nOutputError = errno != 0 ? errno : EIO;
}

// The path made absolute against the working directory, naming what the
// kernel would reach: "." is dropped, and ".." goes up from the directory
// reached so far with its links resolved (as the kernel goes up from a
// link's target), never lexically. Links that no ".." follows are kept, so
// the name stays the one the user gave.
std::string AbsolutePath(const char* pszPath) {
    std::string strOut;
    if (*pszPath != '/') {
        char szCwd[PATH_MAX];
        if (!GetFileOps().getcwd(szCwd, sizeof szCwd))
            return pszPath;
        strOut = szCwd;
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
        if (GetFileOps().realpath(strOut.empty() ? "/" : strOut.c_str(), szReal))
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

// Why a file gave no fingerprint. Empty files and the database's own files
// are passed over without changing the exit code; the others are named with
// the reason, and the run ends with kExitPartial.
struct CUnread {
    enum Kind { Readable, Empty, OwnFile, TooLarge, NotRegular, Failed } kind;
    std::string strReason; // TooLarge, NotRegular, Failed (the system's): what to tell
};

CUnread WhyUnread(const char* pszPath) {
    const CFileOps& ops = GetFileOps();
    struct stat st;
    if (ops.stat(pszPath, &st) != 0)
        return {CUnread::Failed, std::strerror(errno)};
    if (!S_ISREG(st.st_mode))
        return {CUnread::NotRegular, "not a regular file"};
    if (st.st_size == 0)
        return {CUnread::Empty, {}};
    if (st.st_size > std::numeric_limits<int32_t>::max())
        return {CUnread::TooLarge, "2 GiB or larger"};
    // Opening the database itself here would drop the engine's locks on it.
    if (CHeldFiles::Contains(pszPath))
        return {CUnread::OwnFile, {}};
    int hFile = ops.openat(AT_FDCWD, pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (hFile < 0)
        return {CUnread::Failed, std::strerror(errno)};
    ops.close(hFile);
    return {CUnread::Readable, {}};
}

bool g_bPassedOver = false; // a file or directory was named as not handled

// The reason a file that was not added is named with: "empty",
// "unreadable: REASON", "2 GiB or larger" or "not a regular file"; nothing
// for the database's own files.
std::string NotAddedReason(const CUnread& unread) {
    switch (unread.kind) {
    case CUnread::Empty:
        return "empty";
    case CUnread::OwnFile:
        return std::string();
    case CUnread::Readable:
        return "unreadable: a read failed";
    case CUnread::TooLarge:
    case CUnread::NotRegular:
        return unread.strReason;
    case CUnread::Failed:
        break;
    }
    return "unreadable: " + unread.strReason;
}

// Before a line on pStream (stdout or stderr): a progress line on the same
// terminal is erased first, so the line starts at the left margin.
void MakeRoomFor(std::FILE* pStream);

// "cannot read: PATH: REASON" on standard error; the run then ends with
// kExitPartial.
void ReportCannotRead(const std::string& strPath, const std::string& strReason) {
    FlushOutput();
    MakeRoomFor(stderr);
    std::fprintf(stderr, "cannot read: %s: %s\n", EscapeName(strPath).c_str(), strReason.c_str());
    g_bPassedOver = true;
    ++g_tally.nUnreadable;
}

// The outcome of one addition; a file not added is named on standard
// error with the reason, but for the database's own. Returns false when
// the file counts as not handled.
bool ReportAdded(const std::string& strPath, bool bAdded) {
    if (bAdded) {
        ++g_tally.nAdded;
        return true;
    }
    const CUnread unread = WhyUnread(strPath.c_str());
    if (unread.kind == CUnread::Empty)
        ++g_tally.nEmpty;
    else if (unread.kind != CUnread::OwnFile)
        ++g_tally.nUnreadable;
    const std::string strReason = NotAddedReason(unread);
    if (!strReason.empty() && !(g_bQuiet && unread.kind == CUnread::Empty)) {
        MakeRoomFor(stderr);
        std::fprintf(stderr, "not added (%s): %s\n", strReason.c_str(),
                     EscapeName(strPath).c_str());
    }
    return unread.kind == CUnread::Empty || unread.kind == CUnread::OwnFile;
}

// The answer for one checked file in the format asked for; strMatched
// names the record a known file matched.
void WriteChecked(const std::string& strPath, bool bKnown, const std::string& strMatched) {
    const char* pszStatus = bKnown ? "known" : "unknown";
    MakeRoomFor(stdout);
    switch (g_settings.format) {
    case OutputFormat::Text:
        std::printf("%s: %s\n", pszStatus, EscapeName(strPath).c_str());
        break;
    case OutputFormat::Null:
        WriteNullEnded(strPath);
        break;
    case OutputFormat::Json:
        std::printf("%s{\"path\":%s,\"known\":%s,\"record\":%s}", NextAnswer(),
                    JsonString(strPath).c_str(), bKnown ? "true" : "false",
                    bKnown ? JsonString(strMatched).c_str() : "null");
        break;
    case OutputFormat::Csv:
        std::printf("%s,%s,%s\r\n", pszStatus, CsvField(strPath).c_str(),
                    bKnown ? CsvField(strMatched).c_str() : "");
        break;
    }
}

// The answer for one checked file, unless --known or --unknown leave it
// out; a file not known that could not be read is named on standard error
// too, an empty file or the database's own is passed over. bRead: the file
// is known to have been read whole (its fingerprint was taken), so an
// unknown one needs no second look. Returns bKnown, or true for a file
// passed over.
bool ReportChecked(const std::string& strPath, bool bKnown, const std::string& strMatched,
                   bool bRead = false) {
    if (!bKnown && !bRead) {
        const CUnread unread = WhyUnread(strPath.c_str());
        if (unread.kind == CUnread::Empty)
            ++g_tally.nEmpty;
        if (unread.kind == CUnread::Empty || unread.kind == CUnread::OwnFile)
            return true;
        if (unread.kind != CUnread::Readable)
            ReportCannotRead(strPath, unread.strReason);
    }
    ++(bKnown ? g_tally.nKnown : g_tally.nUnknown);
    const bool bAll = !g_settings.bKnownOnly && !g_settings.bUnknownOnly;
    if (bAll || (bKnown ? g_settings.bKnownOnly : g_settings.bUnknownOnly))
        WriteChecked(strPath, bKnown, strMatched);
    return bKnown;
}

bool CheckOne(CKnowledgeBase& base, const std::string& strPath) {
    const bool bKnown = base.IsKnown(strPath.c_str());
    return ReportChecked(strPath, bKnown, bKnown ? base.GetCurrent().GetName() : std::string());
}

int RunCheck(CKnowledgeBase& base, int nFiles, char** ppszFiles) {
    int nExit = kExitOk;
    for (int i = 0; i < nFiles; ++i)
        if (!CheckOne(base, ppszFiles[i]))
            nExit = kExitPartial;
    return nExit;
}

int RunCount(CKnowledgeBase& base) {
    std::printf("%ld\n", long(base.GetRecordCount()));
    return kExitOk;
}

// The samples as 84 hex digits; the checksums as signed decimals joined by
// cBetween.
std::string SamplesHex(const CFileFingerprint& fp) {
    std::string strHex;
    char szHex[3];
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i) {
        std::snprintf(szHex, sizeof szHex, "%02x", fp.GetSamples()[i]);
        strHex += szHex;
    }
    return strHex;
}
std::string ChecksumList(const CFileFingerprint& fp, char cBetween) {
    std::string strList;
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        strList += (i == 0 ? "" : std::string(1, cBetween)) + std::to_string(fp.GetChecksums()[i]);
    return strList;
}

// Text: NAME <tab> SIZE <tab> 84 hex digits of the samples <tab> ten
// checksums; -0: the names alone.
void WriteRecord(const CFileFingerprint& fp) {
    const std::string strSize = std::to_string(fp.GetSize());
    switch (g_settings.format) {
    case OutputFormat::Text:
        std::printf("%s\t%s\t%s\t%s\n", EscapeName(fp.GetName()).c_str(), strSize.c_str(),
                    SamplesHex(fp).c_str(), ChecksumList(fp, ' ').c_str());
        break;
    case OutputFormat::Null:
        WriteNullEnded(fp.GetName());
        break;
    case OutputFormat::Json:
        std::printf("%s{\"name\":%s,\"size\":%s,\"samples\":\"%s\",\"checksums\":[%s]}",
                    NextAnswer(), JsonString(fp.GetName()).c_str(), strSize.c_str(),
                    SamplesHex(fp).c_str(), ChecksumList(fp, ',').c_str());
        break;
    case OutputFormat::Csv:
        std::printf("%s,%s,%s,%s\r\n", CsvField(fp.GetName()).c_str(), strSize.c_str(),
                    SamplesHex(fp).c_str(), ChecksumList(fp, ' ').c_str());
        break;
    }
}

int RunDump(CKnowledgeBase& base) {
    BeginAnswers("records", "name,size,samples,checksums");
    base.ForEachRecord([](const CFileFingerprint& fp) {
        WriteRecord(fp);
        return true;
    });
    EndAnswers();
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
    void ReportUnreadable(const std::string& strPath, const CStatus& reason) override {
        if (m_pPrevious)
            m_pPrevious->ReportUnreadable(strPath, reason);
    }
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

// The host of every walk of the run: it names each directory or file a walk
// could not read, once (the two walks of dups meet the same ones), and
// makes the run end with kExitPartial.
class CCliHost : public CWalkerHost {
public:
    CCliHost() : m_pPrevious(Install(this)) {}
    ~CCliHost() override { Install(m_pPrevious); }
    CCliHost(const CCliHost&) = delete;
    CCliHost& operator=(const CCliHost&) = delete;

    bool DeliverPending() override { return true; }
    void ShowStatusText(const std::string&) override {}
    void ReportUnreadable(const std::string& strPath, const CStatus& reason) override {
        if (m_told.insert(strPath).second)
            ReportCannotRead(strPath, reason.GetMessage());
    }

private:
    CWalkerHost* m_pPrevious;               // the host installed before
    std::unordered_set<std::string> m_told; // the paths named so far
};

// Runs a walk, showing its progress when standard error is a terminal;
// pPattern names the tree whose totals the line shows (null: none).
void RunWalk(CFileWalker& walker, const std::string* pPattern) {
    g_filter.SetTree(*pPattern);
    walker.SetFilter(&g_filter);
    if (g_bQuiet || !isatty(STDERR_FILENO)) {
        walker.Run();
        return;
    }
    CTerminalProgress progress(pPattern);
    walker.SetFileLabel(&progress);
    walker.Run();
    walker.SetFileLabel(nullptr);
}

bool IsDirectory(const char* pszPath) {
    struct stat st;
    return GetFileOps().stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// The absolute directory of a tree, ending in '/'.
std::string TreeFolder(const char* pszDir) {
    std::string strDir = AbsolutePath(pszDir);
    if (strDir.empty() || strDir.back() != '/')
        strDir += '/';
    return strDir;
}

// The walk pattern of a whole tree: its folder and "*.*".
std::string TreePattern(const char* pszDir) {
    return TreeFolder(pszDir) + "*.*";
}

// The document side of the add and check workers: the knowledge base, the
// lines of check, the exit code. An add walk's additions go to the walk's
// writer (CAdditionWriter), committed in groups, and each outcome is
// reported in walk order once its group is committed. With fingerprints
// taken ahead on worker threads, the groups are stored on a thread of their
// own while the walk goes on; Finish commits the open group and reports the
// rest.
class CCliDocument : public CWorkerDocument {
public:
    // strFolder: the tree walked (TreeFolder), whose readings are loaded.
    // bReread: no remembered reading stands for a file (--reread, and files
    // named one by one, which no walk lists).
    CCliDocument(CKnowledgeBase& base, bool bAddsAhead, const std::string& strFolder, bool bReread)
        : m_base(base), m_nExit(kExitOk), m_options(CEngineOptions::Get()),
          m_readings(base, strFolder, bReread),
          m_pAdditions(MakeAdditionWriter(
              base, m_options, bAddsAhead && m_options.nThreads >= m_options.nAddWriterFrom)) {}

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
            Add(strPath, fp, reading);
            return;
        }
        if (!strPath.empty())
            fp.ComputeFromPath(strPath.c_str());
        AddPrepared(strPath, fp);
    }
    void CheckPrepared(const std::string& strPath, const CFileFingerprint& fp) override {
        CheckedRead(strPath, m_base.FindFingerprint(fp), fp.IsValid());
    }
    void AddPrepared(const std::string& strPath, const CFileFingerprint& fp) override {
        Add(strPath, fp, TakeFresh(strPath));
    }
    void UpdateAllViews() override { FlushOutput(); }

    // Commits the open group, waits for every queued one and reports them,
    // and stores the readings of the files checked. Throws the engine's
    // exception of a failed group.
    void Finish() {
        Reporting([this] { m_pAdditions->Finish(m_committed); });
        StoreCheckReadings();
    }

    int GetExit() const { return m_nExit; }

private:
    // The reading of the file just listed, for a file read now; none for a
    // file no walk listed.
    CFileReading TakeFresh(const std::string& strPath) {
        if (!m_bListed)
            return {};
        m_bListed = false;
        return m_readings.Fresh(strPath, m_listed);
    }
    void Add(const std::string& strPath, const CFileFingerprint& fp, const CFileReading& reading) {
        Reporting([&] { m_pAdditions->Submit(CAddition{strPath, fp, reading}, m_committed); });
    }
    // Calls the writer, then reports the groups it handed back, also those
    // committed before a group that failed.
    template <typename Call> void Reporting(Call call) {
        try {
            call();
        } catch (...) {
            Report();
            throw;
        }
        Report();
    }
    // A checked file that was read: a known one's reading is remembered
    // with the record that matched.
    void CheckedRead(const std::string& strPath, bool bKnown, bool bRead = false) {
        CFileReading reading = TakeFresh(strPath);
        if (bKnown && reading.readAtNs != 0 && m_base.GetCurrentRecord() != 0) {
            reading.record = m_base.GetCurrentRecord();
            m_checkReadings.emplace_back(strPath, reading);
            if (m_checkReadings.size() >= m_options.nCheckReadingsAtOnce)
                StoreCheckReadings();
        }
        Checked(strPath, bKnown, bRead);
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

    // Reports the groups committed so far, oldest first.
    void Report() {
        for (const CAddedGroup& group : m_committed)
            for (std::size_t i = 0; i < group.paths.size(); ++i)
                if (!ReportAdded(group.paths[i], group.added[i]))
                    m_nExit = kExitPartial;
        m_committed.clear();
    }
    void Checked(const std::string& strPath, bool bKnown, bool bRead = false) {
        if (!ReportChecked(strPath, bKnown, bKnown ? m_base.GetCurrent().GetName() : "", bRead))
            m_nExit = kExitPartial;
    }

    CKnowledgeBase& m_base;               // the database of the command
    int m_nExit;                          // kExitOk or kExitPartial
    const CEngineOptions m_options;       // taken once, as the walk starts
    std::vector<CAddedGroup> m_committed; // handed back by the writer, not reported yet
    CFileReadings m_readings;             // what need not be read again
    CFileIdentity m_listed{};             // the file being handed over, as listed
    int64_t m_nRemembered = 0;            // the record its trusted reading names, or 0
    bool m_bListed = false;               // m_listed is the current file's
    std::vector<std::pair<std::string, CFileReading>> m_checkReadings; // to be stored
    std::unique_ptr<CAdditionWriter> m_pAdditions;                     // the walk's writer; last
};

// Files named one by one, walked in the order given: with more than one
// thread their fingerprints are taken ahead on worker threads, and their
// additions go to the writer as a tree walk's do. A name the walk cannot
// stand on as a file of its own (one that is not there, or that would be
// read as a pattern) is added in its turn all the same, so that why it was
// not added is told as for any other file. No remembered reading stands for
// a named file, and none is remembered for it.
class CNamedFilesWalker : public CFileWalker {
public:
    CNamedFilesWalker(CCliDocument& doc, std::vector<std::string> paths)
        : m_doc(doc), m_paths(std::move(paths)) {}

    void Walk() override {
        for (const std::string& strPath : m_paths) {
            if (IsStopped())
                return;
            CFileFind find;
            if (!IsPattern(strPath) && find.FindFile(strPath)) {
                find.FindNextFile();
                if (find.GetFilePath() == strPath && !find.IsDirectory()) {
                    if (!VisitFile(find)) {
                        Stop();
                        return;
                    }
                    Pace();
                    continue;
                }
            }
            InWalkOrder([this, strPath] { m_doc.AddFile(strPath); });
            Pace();
        }
    }
    bool OnFile(const CFileFind& find) override {
        if (const CFileFingerprint* pPrepared = GetPreparedFingerprint())
            m_doc.AddPrepared(find.GetFilePath(), *pPrepared);
        else
            m_doc.AddFile(find.GetFilePath());
        return CFileWalker::OnFile(find);
    }
    // One file is read on the walk's own thread: no workers to start.
    bool UsesFingerprints() const override { return m_paths.size() > 1; }

private:
    // A search reads a last part with * or ? as a mask (CFileFind).
    static bool IsPattern(const std::string& strPath) {
        return strPath.find_first_of("*?", strPath.rfind('/') + 1) != std::string::npos;
    }

    CCliDocument& m_doc;              // where the files go
    std::vector<std::string> m_paths; // absolute, in the order named
};

int RunAdd(CKnowledgeBase& base, int nFiles, char** ppszFiles) {
    CCliDocument doc(base, true, std::string(), true);
    std::vector<std::string> paths;
    for (int i = 0; i < nFiles; ++i)
        paths.push_back(AbsolutePath(ppszFiles[i]));
    CNamedFilesWalker walker(doc, std::move(paths));
    walker.Run();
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
    void ReportUnreadable(const std::string& strPath, const CStatus& reason) override {
        m_pPrevious->ReportUnreadable(strPath, reason);
    }

private:
    CWalkerHost* m_pPrevious; // the host installed before
};

// A tree walker of the add or check worker: what it could not read is
// named after the outcomes of the files before it.
template <class TWalker> class CReportingWalker : public TWalker {
public:
    CReportingWalker(CCliDocument* pDoc, const std::string& strPattern)
        : TWalker(pDoc, strPattern), m_pDoc(pDoc) {}
    void OnUnreadable(const std::string& strPath, const CStatus& reason) override {
        m_pDoc->Finish();
        TWalker::OnUnreadable(strPath, reason);
    }

private:
    CCliDocument* m_pDoc; // the document that reports
};

// add and check over files and directory trees: a directory is walked with
// the add or check worker, a file goes to RunAdd or RunCheck.
int RunPaths(CKnowledgeBase& base, int nAll, char** ppszAll, bool bCheck) {
    std::vector<char*> taken; // the trees, and the files the filter takes in
    for (int i = 0; i < nAll; ++i)
        if (IsDirectory(ppszAll[i]) || g_filter.AdmitsFile(ppszAll[i]))
            taken.push_back(ppszAll[i]);
    const int nPaths = int(taken.size());
    char** ppszPaths = taken.data();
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
            // check's JSON and CSV name the record each known file matched,
            // which a remembered reading does not give: those files are read.
            const bool bNamesRecords = bCheck && (g_settings.format == OutputFormat::Json ||
                                                  g_settings.format == OutputFormat::Csv);
            const std::string strFolder = TreeFolder(ppszPaths[i]);
            CCliDocument doc(base, !bCheck, strFolder, g_bReread || bNamesRecords);
            std::string strPattern = strFolder + "*.*";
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

// The pairs of a comparison. Text: one line per pair. The other formats
// give groups of identical files: the file of the first tree and every file
// of the second paired with it, in the order of the pairs, with the size.
// JSON: {"groups":[{"size":N,"paths":[...]}...]}; CSV: group,size,path
// rows; -0: each path ending in NUL, and one more NUL after each group.
void WritePairs(const CDirectoryComparison& comparison) {
    if (g_settings.format == OutputFormat::Text) {
        comparison.ForEachPair([](const std::string& strStored, const std::string& strFile) {
            std::printf("%s\t%s\n", EscapeName(strStored).c_str(), EscapeName(strFile).c_str());
            ++g_tally.nPairs;
        });
        return;
    }
    std::vector<std::vector<std::string>> groups;
    std::unordered_map<std::string, std::size_t> groupOf; // the group of each first file
    comparison.ForEachPair([&](const std::string& strStored, const std::string& strFile) {
        auto [it, bNew] = groupOf.emplace(strStored, groups.size());
        if (bNew)
            groups.push_back({strStored});
        groups[it->second].push_back(strFile);
        ++g_tally.nPairs;
    });
    BeginAnswers("groups", "group,size,path");
    for (std::size_t nGroup = 0; nGroup < groups.size(); ++nGroup) {
        const std::vector<std::string>& paths = groups[nGroup];
        struct stat st;
        const std::string strSize = std::to_string(
            GetFileOps().lstat(paths[0].c_str(), &st) == 0 ? int64_t(st.st_size) : -1);
        std::string strJsonPaths;
        for (const std::string& strPath : paths) {
            if (g_settings.format == OutputFormat::Null)
                WriteNullEnded(strPath);
            else if (g_settings.format == OutputFormat::Csv)
                std::printf("%zu,%s,%s\r\n", nGroup + 1, strSize.c_str(),
                            CsvField(strPath).c_str());
            else
                strJsonPaths += (strJsonPaths.empty() ? "" : ",") + JsonString(strPath);
        }
        if (g_settings.format == OutputFormat::Null)
            std::fputc('\0', stdout);
        else if (g_settings.format == OutputFormat::Json)
            std::printf("%s{\"size\":%s,\"paths\":[%s]}", NextAnswer(), strSize.c_str(),
                        strJsonPaths.c_str());
    }
    EndAnswers();
}

// compare and dups: the load walk over the first tree and the compare walk
// over the second, on a temporary database, as the desktop program's
// comparison commands run them. One line per pair. SIGINT, SIGTERM, SIGHUP
// and SIGPIPE (a reader of the pairs that went away, memora-cli dups DIR |
// head) remove the temporary database as the normal end does, and then end
// the process as the signal would have (see CRemoveOnSignal).
int RunComparison(const char* pszDir1, const char* pszDir2) {
    for (const char* pszDir : {pszDir1, pszDir2}) {
        struct stat st;
        if (GetFileOps().stat(pszDir, &st) != 0) {
            std::fprintf(stderr, "memora-cli: %s: %s\n", EscapeName(pszDir).c_str(),
                         std::strerror(errno));
            return kExitTrouble;
        }
        if (!S_ISDIR(st.st_mode)) {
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
        WritePairs(comparison);
        FlushOutput();
        return kExitOk;
    } catch (const CDbException& e) {
        FlushOutput();
        std::fprintf(stderr, "memora-cli: %s\n", e.GetErrorMessage());
        return kExitTrouble;
    }
}

// A reading command's file that holds no database yet: said, true.
bool NoDatabaseFile(const char* pszAddress) {
    if (CDbAddress::IsServerAddress(pszAddress) || !CDatabaseFile::HoldsNoDatabaseYet(pszAddress))
        return false;
    std::fprintf(stderr, "memora-cli: no knowledge database: %s\n", EscapeName(pszAddress).c_str());
    return true;
}

// String 130, then which knowledge base and why: what the server said, or
// what is wrong with the file.
int CannotOpen(const char* pszAddress, const CKnowledgeBase& base) {
    std::fprintf(stderr, "%s\n", kCannotOpen);
    const std::string strWhere = CDbAddress::IsServerAddress(pszAddress)
                                     ? CDbAddress::ToDisplay(pszAddress)
                                     : EscapeName(pszAddress);
    if (!base.GetOpenError().empty())
        std::fprintf(stderr, "memora-cli: %s: %s\n", strWhere.c_str(), base.GetOpenError().c_str());
    return kExitTrouble;
}

// copy: every record of FROM in table order into TO, as an addition of the
// fingerprint, so a record TO holds already (the same name ignoring case,
// the same content) is passed over. The additions are committed in groups,
// as a walk's are. FROM is only read, never created.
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
        if (from.IsSameBase(to)) { // one schema of one server, under two addresses
            std::fprintf(stderr, "memora-cli: %s and %s are one knowledge base\n",
                         EscapeName(CDbAddress::ToDisplay(pszFrom)).c_str(),
                         EscapeName(CDbAddress::ToDisplay(pszTo)).c_str());
            return kExitTrouble;
        }
        // The records go in groups, as a walk's additions do, on this thread.
        long nCopied = 0, nHeld = 0;
        std::unique_ptr<CAdditionWriter> pWriter =
            MakeAdditionWriter(to, CEngineOptions::Get(), false);
        std::vector<CAddedGroup> stored;
        const auto count = [&] {
            for (const CAddedGroup& group : stored) {
                nCopied += long(group.nAppended);
                nHeld += long(std::count(group.added.begin(), group.added.end(), true)) -
                         long(group.nAppended);
            }
            stored.clear();
        };
        from.ForEachRecord([&](const CFileFingerprint& fp) {
            pWriter->Submit(CAddition{fp.GetName(), fp, CFileReading()}, stored);
            count();
            return true;
        });
        pWriter->Finish(stored);
        count();
        std::printf("copied: %ld, held already: %ld\n", nCopied, nHeld);
        return kExitOk;
    } catch (const CDbException& e) {
        FlushOutput();
        std::fprintf(stderr, "memora-cli: %s\n", e.GetErrorMessage());
        return kExitTrouble;
    }
}

// For the deletions: an existing knowledge base opened, 0; else the reason
// said and the exit code.
int OpenExisting(CKnowledgeBase& base, const char* pszAddress) {
    if (NoDatabaseFile(pszAddress))
        return kExitTrouble;
    return base.Open(pszAddress, false) ? kExitOk : CannotOpen(pszAddress, base);
}

const CCliTools kTools = {EscapeName, AbsolutePath, TreePattern,
                          RunWalk,    FlushOutput,  OpenExisting};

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

// A command working on one knowledge base, the first operand: add creates
// it when nothing is there, the others never do.
int RunOnBase(const char* pszAddress, bool bCreates,
              const std::function<int(CKnowledgeBase&)>& run) {
    try {
        if (!bCreates && NoDatabaseFile(pszAddress))
            return kExitTrouble;
        CKnowledgeBase base;
        if (!base.Open(pszAddress, bCreates))
            return CannotOpen(pszAddress, base);
        return run(base);
    } catch (const CDbException& e) {
        FlushOutput();
        std::fprintf(stderr, "memora-cli: %s\n", e.GetErrorMessage());
        return kExitTrouble;
    }
}

// The commands, each given its operands (the words after the command word).
int CommandAdd(int nOperands, char** ppszOperands) {
    g_tally.kind = CTally::Added;
    return RunOnBase(ppszOperands[0], true, [&](CKnowledgeBase& base) {
        g_tally.nRecordsBefore = base.GetRecordCount();
        const int nExit = RunAddPaths(base, nOperands - 1, ppszOperands + 1);
        g_tally.nRecordsAfter = base.GetRecordCount();
        return nExit;
    });
}
int CommandCheck(int nOperands, char** ppszOperands) {
    g_tally.kind = CTally::Checked;
    return RunOnBase(ppszOperands[0], false, [&](CKnowledgeBase& base) {
        BeginAnswers("files", "status,path,record");
        const int nExit = RunCheckPaths(base, nOperands - 1, ppszOperands + 1);
        EndAnswers();
        return nExit;
    });
}
int CommandCount(int, char** ppszOperands) {
    return RunOnBase(ppszOperands[0], false, RunCount);
}
int CommandDump(int, char** ppszOperands) {
    return RunOnBase(ppszOperands[0], false, RunDump);
}
int CommandCopy(int, char** ppszOperands) {
    return RunCopy(ppszOperands[0], ppszOperands[1]);
}
int CommandCompare(int, char** ppszOperands) {
    g_tally.kind = CTally::Compared;
    return RunComparison(ppszOperands[0], ppszOperands[1]);
}
int CommandDups(int, char** ppszOperands) {
    g_tally.kind = CTally::Compared;
    return RunComparison(ppszOperands[0], ppszOperands[0]);
}
int CommandDeleteKnown(int nOperands, char** ppszOperands) {
    return RunDeleteKnown(g_deleteRequest, nOperands, ppszOperands, kTools);
}
int CommandDeleteCopies(int, char** ppszOperands) {
    return RunDeleteCopies(g_deleteRequest, ppszOperands[0], ppszOperands[1], kTools);
}

// A count with its thousands separated by commas: 9,583.
std::string Figure(long nCount) {
    std::string strDigits = std::to_string(nCount);
    for (int i = int(strDigits.size()) - 3; i > 0 && strDigits[i - 1] != '-'; i -= 3)
        strDigits.insert(std::size_t(i), ",");
    return strDigits;
}

// The one line that sums the run up on standard error: how many files were
// handled and how many of them in which way.
void WriteSummary() {
    std::string strLine;
    const std::string strEmpty = ", " + Figure(g_tally.nEmpty) + " empty";
    const std::string strUnread = ", " + Figure(g_tally.nUnreadable) + " not readable";
    switch (g_tally.kind) {
    case CTally::None:
        return;
    case CTally::Added: {
        // Records appended by this run: another run adding meanwhile shows here too.
        const long nNew = std::max<long>(0, g_tally.nRecordsAfter - g_tally.nRecordsBefore);
        strLine = "added " + Figure(g_tally.nAdded) + " files, " +
                  Figure(std::max<long>(0, g_tally.nAdded - nNew)) + " stored already" + strEmpty +
                  strUnread;
        break;
    }
    case CTally::Checked:
        strLine = "checked " + Figure(g_tally.nKnown + g_tally.nUnknown) +
                  " files: " + Figure(g_tally.nKnown) + " known, " + Figure(g_tally.nUnknown) +
                  " unknown" + strEmpty + strUnread;
        break;
    case CTally::Compared:
        strLine = "found " + Figure(g_tally.nPairs) + " pairs of identical files" + strUnread;
        break;
    }
    FlushOutput();
    std::fprintf(stderr, "%s\n", strLine.c_str());
}

const int kAnyNumber = INT_MAX; // no upper bound on a command's operands

// Options may stand before or after the command word; "--" ends them, so
// that a name beginning with "-" can follow.
enum class Option {
    Help,
    Version,
    Format,
    Null,
    Known,
    Unknown,
    MinSize,
    MaxSize,
    Exclude,
    OneFileSystem,
    FilesFrom,
    Quiet,
    Summary,
    DryRun,
    Trash,
    Reread
};

// The bit of an option in a command's set of options.
constexpr unsigned Bit(Option option) {
    return 1u << unsigned(option);
}
const unsigned kAnswerOptions = Bit(Option::Format) | Bit(Option::Null); // answers for scripts
const unsigned kScopeOptions = Bit(Option::MinSize) | Bit(Option::MaxSize) | Bit(Option::Exclude) |
                               Bit(Option::OneFileSystem);                // what is walked
const unsigned kListOptions = Bit(Option::FilesFrom) | Bit(Option::Null); // paths from a list
const unsigned kDeleteOptions = Bit(Option::DryRun) | Bit(Option::Trash); // how files go
const unsigned kEveryCommandsOptions =
    Bit(Option::Help) | Bit(Option::Version) | Bit(Option::Quiet) | Bit(Option::Summary);

struct COption {
    const char* pszLong; // after "--"
    char cShort;         // after "-"; 0 for none
    Option option;
    bool bTakesValue; // --name=VALUE or --name VALUE
};

const COption kOptions[] = {
    {"help", 'h', Option::Help, false},
    {"version", 0, Option::Version, false},
    {"format", 0, Option::Format, true},
    {"null", '0', Option::Null, false},
    {"known", 0, Option::Known, false},
    {"unknown", 0, Option::Unknown, false},
    {"min-size", 0, Option::MinSize, true},
    {"max-size", 0, Option::MaxSize, true},
    {"exclude", 0, Option::Exclude, true},
    {"one-file-system", 'x', Option::OneFileSystem, false},
    {"files-from", 0, Option::FilesFrom, true},
    {"quiet", 'q', Option::Quiet, false},
    {"summary", 0, Option::Summary, false},
    {"dry-run", 0, Option::DryRun, false},
    {"trash", 0, Option::Trash, false},
    {"reread", 0, Option::Reread, false},
};

struct CCommand {
    const char* pszName;        // the command word
    const char* pszOperands;    // its operands, as the usage shows them
    int nMinOperands;           // how many it takes, at least
    int nMaxOperands;           // and at most (kAnyNumber: no bound)
    unsigned nOptions;          // the options it takes beyond --help and --version
    int (*pfnRun)(int, char**); // runs it on its operands
};

const CCommand kCommands[] = {
    {"add", "DB PATH...", 2, kAnyNumber, kScopeOptions | kListOptions | Bit(Option::Reread),
     CommandAdd},
    {"check", "DB PATH...", 2, kAnyNumber,
     kAnswerOptions | kScopeOptions | kListOptions | Bit(Option::Known) | Bit(Option::Unknown) |
         Bit(Option::Reread),
     CommandCheck},
    {"count", "DB", 1, 1, 0, CommandCount},
    {"dump", "DB", 1, 1, kAnswerOptions, CommandDump},
    {"copy", "FROM TO", 2, 2, 0, CommandCopy},
    {"compare", "DIR1 DIR2", 2, 2, kAnswerOptions | kScopeOptions, CommandCompare},
    {"dups", "DIR", 1, 1, kAnswerOptions | kScopeOptions, CommandDups},
    {"delete-known", "DB PATH...", 2, kAnyNumber, kDeleteOptions, CommandDeleteKnown},
    {"delete-copies", "DIR1 DIR2", 2, 2, kDeleteOptions, CommandDeleteCopies},
};

const CCommand* FindCommand(const char* pszName) {
    for (const CCommand& command : kCommands)
        if (std::strcmp(command.pszName, pszName) == 0)
            return &command;
    return nullptr;
}

// The usage, on standard output when asked for (--help), else on standard
// error after a wrong command line.
int Usage(std::FILE* pStream) {
    const char* pszLead = "usage:";
    for (const CCommand& command : kCommands) {
        std::fprintf(pStream, "%-6s memora-cli [OPTION]... %s %s\n", pszLead, command.pszName,
                     command.pszOperands);
        pszLead = "";
    }
    std::fprintf(pStream,
                 "       memora-cli --help | --version\n"
                 "\n"
                 "  --format=FORMAT  text (the default), json or csv (check, dump, compare, dups)\n"
                 "  -0, --null       names alone, each ending in NUL (check, dump, compare, dups)\n"
                 "      --known      check: print only the files known\n"
                 "      --unknown    check: print only the files unknown\n"
                 "  --min-size=SIZE, --max-size=SIZE  files of at least, at most SIZE bytes\n"
                 "                   (suffix k, M, G, T; add, check, compare, dups)\n"
                 "  --exclude=GLOB   leave out files and folders whose names match (repeatable)\n"
                 "  -x, --one-file-system  enter no folder on another file system\n"
                 "  --files-from=FILE  add, check: the paths of FILE too, one a line (-0: each\n"
                 "                   ending in NUL); - is standard input\n"
                 "  -q, --quiet      standard error keeps only what went wrong\n"
                 "      --summary    end with a summary line on standard error (the default\n"
                 "                   when it is a terminal; add, check, compare, dups)\n"
                 "      --reread     add, check: read every file, also those unchanged since\n"
                 "                   they were last read\n"
                 "      --dry-run    delete-known, delete-copies: list what would go, delete\n"
                 "                   nothing\n"
                 "      --trash      delete-known, delete-copies: move to the Trash instead\n"
                 "  -h, --help       show this text and exit\n"
                 "      --version    show the version and exit\n"
                 "  --               end of options: a word after it that starts with - is a "
                 "name\n");
    return pStream == stdout ? kExitOk : kExitTrouble;
}

struct CCommandLine {
    bool bHelp = false;
    bool bVersion = false;
    unsigned nGiven = 0;         // the options given, as bits
    std::vector<char*> operands; // the command word and its operands, in order
    std::string strFilesFrom;    // --files-from: the list of paths ("-": standard input)
};

std::deque<std::string> g_listed; // the paths read from --files-from

// Appends the paths of the list to the operands, one a line, or each ending
// in NUL with -0; empty ones are no path. False, said, when the list cannot
// be read.
bool ReadFilesFrom(CCommandLine& line) {
    const bool bStdin = line.strFilesFrom == "-";
    std::FILE* pList = bStdin ? stdin : std::fopen(line.strFilesFrom.c_str(), "rb");
    if (!pList) {
        std::fprintf(stderr, "memora-cli: %s: %s\n", EscapeName(line.strFilesFrom).c_str(),
                     std::strerror(errno));
        return false;
    }
    const int cEnd = g_settings.format == OutputFormat::Null ? '\0' : '\n';
    std::string strPath;
    for (int c; (c = std::fgetc(pList)) != EOF;) {
        if (c != cEnd) {
            strPath += char(c);
        } else if (!strPath.empty()) {
            g_listed.push_back(std::move(strPath));
            strPath.clear();
        }
    }
    if (!strPath.empty())
        g_listed.push_back(std::move(strPath));
    const bool bFailed = std::ferror(pList) != 0;
    if (!bStdin)
        std::fclose(pList);
    if (bFailed) {
        std::fprintf(stderr, "memora-cli: cannot read %s\n", EscapeName(line.strFilesFrom).c_str());
        return false;
    }
    for (std::string& strListed : g_listed)
        line.operands.push_back(strListed.data());
    return true;
}

// Takes one option (with its value, or null); false, with a message, for a
// value it does not take.
bool Apply(const COption& option, const char* pszValue, CCommandLine& line) {
    line.nGiven |= Bit(option.option);
    switch (option.option) {
    case Option::Help:
        line.bHelp = true;
        break;
    case Option::Version:
        line.bVersion = true;
        break;
    case Option::Format:
        if (!ParseOutputFormat(pszValue, &g_settings.format)) {
            std::fprintf(stderr, "memora-cli: unknown format: %s (text, json or csv)\n",
                         EscapeName(pszValue).c_str());
            return false;
        }
        break;
    case Option::Null:
        g_settings.format = OutputFormat::Null;
        break;
    case Option::Known:
        g_settings.bKnownOnly = true;
        break;
    case Option::Unknown:
        g_settings.bUnknownOnly = true;
        break;
    case Option::MinSize:
    case Option::MaxSize:
        if (!CTreeFilter::ParseSize(pszValue, option.option == Option::MinSize
                                                  ? &g_filter.m_nMinSize
                                                  : &g_filter.m_nMaxSize)) {
            std::fprintf(stderr, "memora-cli: not a size: %s\n", EscapeName(pszValue).c_str());
            return false;
        }
        break;
    case Option::Exclude:
        g_filter.m_excludes.push_back(pszValue);
        break;
    case Option::OneFileSystem:
        g_filter.m_bOneFileSystem = true;
        break;
    case Option::FilesFrom:
        line.strFilesFrom = pszValue;
        break;
    case Option::Quiet:
        g_bQuiet = true;
        break;
    case Option::Summary:
        g_bSummary = true;
        break;
    case Option::DryRun:
        g_deleteRequest.bDryRun = true;
        break;
    case Option::Trash:
        g_deleteRequest.bTrash = true;
        break;
    case Option::Reread:
        g_bReread = true;
        break;
    }
    return true;
}

// The word at argv[*pi], which starts with "-": false (with a message) for
// an option memora-cli does not know or one without its value. A value may
// follow "=" or be the next word (*pi then moves on).
bool ParseOption(int argc, char** argv, int* pi, CCommandLine& line) {
    const char* pszWord = argv[*pi];
    if (pszWord[1] == '-') {
        const char* pszEquals = std::strchr(pszWord, '=');
        const std::string strName(pszWord + 2,
                                  pszEquals ? pszEquals - pszWord - 2 : std::strlen(pszWord + 2));
        for (const COption& option : kOptions) {
            if (strName != option.pszLong || (pszEquals && !option.bTakesValue))
                continue;
            const char* pszValue = pszEquals ? pszEquals + 1 : nullptr;
            if (option.bTakesValue && !pszValue) {
                if (*pi + 1 >= argc) {
                    std::fprintf(stderr, "memora-cli: --%s needs a value\n", option.pszLong);
                    return false;
                }
                pszValue = argv[++*pi];
            }
            return Apply(option, pszValue, line);
        }
    } else if (pszWord[1] != '\0') {
        for (const char* p = pszWord + 1; *p != '\0'; ++p) { // -h, or several together
            const COption* pFound = nullptr;
            for (const COption& option : kOptions)
                if (option.cShort == *p && !option.bTakesValue)
                    pFound = &option;
            if (!pFound) {
                std::fprintf(stderr, "memora-cli: unknown option: -%c\n", *p);
                return false;
            }
            if (!Apply(*pFound, nullptr, line))
                return false;
        }
        return true;
    }
    std::fprintf(stderr, "memora-cli: unknown option: %s\n", EscapeName(pszWord).c_str());
    return false;
}

bool ParseCommandLine(int argc, char** argv, CCommandLine& line) {
    bool bOptions = true;
    for (int i = 1; i < argc; ++i) {
        if (!bOptions || argv[i][0] != '-') {
            line.operands.push_back(argv[i]);
        } else if (std::strcmp(argv[i], "--") == 0) {
            bOptions = false;
        } else if (!ParseOption(argc, argv, &i, line)) {
            return false;
        }
    }
    return true;
}

// An option the command does not take: said, false.
bool TakesOptions(const CCommand& command, const CCommandLine& line) {
    const unsigned nRefused = line.nGiven & ~(command.nOptions | kEveryCommandsOptions);
    for (const COption& option : kOptions) {
        if (nRefused & Bit(option.option)) {
            std::fprintf(stderr, "memora-cli: %s does not take --%s\n", command.pszName,
                         option.pszLong);
            return false;
        }
    }
    return true;
}

int Run(int argc, char** argv) {
    CCommandLine line;
    if (!ParseCommandLine(argc, argv, line))
        return Usage(stderr);
    if (line.bHelp)
        return Usage(stdout);
    if (line.bVersion) {
        std::printf("memora-cli %s\n", MEMORA_VERSION);
        return kExitOk;
    }
    const CCommand* pCommand = line.operands.empty() ? nullptr : FindCommand(line.operands[0]);
    if (!pCommand || !TakesOptions(*pCommand, line))
        return Usage(stderr);
    // With a list, the database alone may be named: the list may be empty.
    const int nMinOperands = line.strFilesFrom.empty() ? pCommand->nMinOperands : 1;
    if (int(line.operands.size()) - 1 < nMinOperands)
        return Usage(stderr);
    if (!line.strFilesFrom.empty() && !ReadFilesFrom(line))
        return kExitTrouble;
    const int nOperands = int(line.operands.size()) - 1;
    if (nOperands > pCommand->nMaxOperands)
        return Usage(stderr);
    return pCommand->pfnRun(nOperands, line.operands.data() + 1);
}

// Told once per wait, on a terminal, when another writer holds the base.
// It may come from the writing thread: the line erases a progress line in
// one write of its own, and the progress comes back at its next time.
void TellWaitingForWriter(const std::string& strPath) {
    std::fprintf(stderr, "\r\033[Kmemora-cli: waiting for another writer of %s\n",
                 EscapeName(strPath).c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (isatty(STDERR_FILENO))
        CWriterWait::SetNotice(TellWaitingForWriter);
    CCliHost host;
    int nExit = Run(argc, argv);
    if (nExit == kExitOk && g_bPassedOver)
        nExit = kExitPartial;
    if (nExit != kExitTrouble && (g_bSummary || (!g_bQuiet && isatty(STDERR_FILENO))))
        WriteSummary();
    nExit = OutputWritten(nExit);
    if (g_nStopSignal != 0) { // everything stored is committed and reported
        std::signal(g_nStopSignal, SIG_DFL);
        std::raise(g_nStopSignal);
    }
    return nExit;
}
