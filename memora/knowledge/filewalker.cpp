// CFileWalker, CPatternWalker and CListWalker: the walk skeleton and the two
// kinds of walk. One CFileFind per recursion level, and with fingerprints
// taken ahead a bounded queue of the files listed but not handled yet.
//
// Files queued ahead: each carries the pumps (Idle calls) the walk made
// since the file before it, and handling a file first pays those pumps, then
// waits for its fingerprint, then calls OnFile. Before OnDirectory and at the
// end of the walk every queued file is handled and the pumps after the last
// of them are paid. So pumps, OnFile and OnDirectory come in exactly the
// order of a walk that handles every entry as it lists it.
#include "memora/knowledge/filewalker.h"

#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/fingerprintpool.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

// The directory part of a pattern, without its last slash (but "/" stays).
std::string DirectoryOf(const std::string& pattern) {
    std::size_t slash = pattern.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : pattern.substr(0, slash);
}

// Why a path of a list found nothing: the search's failure, NotFound when
// nothing is there, Ok when something is (a link, a device: not walked).
CStatus WhyMissing(const std::string& path, const CFileFind& find) {
    CStatus status = find.GetStatus();
    if (!status.IsOk())
        return status;
    struct stat st;
    return CStatus::FromErrno(GetFileOps().lstat(path.c_str(), &st) == 0 ? 0 : errno);
}

} // namespace

CFileWalker::CFileWalker()
    : m_nStop(1), m_nFiles(0), m_pFileLabel(nullptr), m_nAhead(0), m_nPumpsOwed(0),
      m_pPrepared(nullptr), m_pPreparedEarlier(nullptr) {}

CFileWalker::~CFileWalker() = default;

void CFileWalker::Run() {
    struct CRunning {
        explicit CRunning(CFileWalker& walker) : m_walker(walker) {
            m_walker.StartAhead();
            ++s_nRunning;
        }
        ~CRunning() {
            m_walker.EndAhead();
            --s_nRunning;
        }
        CFileWalker& m_walker;
    };
    m_nStop = 0;
    m_nFiles = 0;
    CRunning running(*this);
    Begin();
    Walk();
    CatchUp();
    End();
}

bool CFileWalker::UsesFingerprints() const {
    return false;
}

bool CFileWalker::WatchesDirectories() const {
    return true;
}

CFileWalker::CFingerprintPlan CFileWalker::PlanFingerprints(const CFileFind&) {
    return CFingerprintPlan();
}

void CFileWalker::StartAhead() {
    const CEngineOptions options = CEngineOptions::Get();
    if (!UsesFingerprints() || options.nThreads < 2)
        return;
    m_pPool = std::make_unique<CFingerprintPool>(options.nThreads);
    m_nAhead = std::size_t(options.nThreads) * options.nFilesAheadPerThread;
}

void CFileWalker::EndAhead() {
    m_queue.clear();
    m_pPool.reset();
    m_nPumpsOwed = 0;
    m_pPrepared = nullptr;
    m_pPreparedEarlier = nullptr;
    m_plan = CFingerprintPlan();
}

void CFileWalker::Pace() {
    if (m_pPool)
        ++m_nPumpsOwed;
    else
        Idle();
}

bool CFileWalker::VisitFile(const CFileFind& find) {
    CFingerprintPlan plan = PlanFingerprints(find);
    if (!m_pPool) {
        m_plan = std::move(plan);
        bool bGoOn = OnFile(find);
        m_plan = CFingerprintPlan();
        return bGoOn;
    }
    auto pEntry = std::make_unique<CFileFind>();
    pEntry->KeepCurrentOf(find);
    if (!plan.strEarlier.empty())
        m_pPool->Submit(plan.strEarlier);
    if (plan.bOwn)
        m_pPool->Submit(find.GetFilePath());
    m_queue.push_back({std::move(pEntry), {}, m_nPumpsOwed, std::move(plan)});
    m_nPumpsOwed = 0;
    while (m_queue.size() > m_nAhead) {
        Handled handled = HandleOldest();
        if (handled == Handled::Refused)
            return false;
        if (handled == Handled::Stopped)
            break;
    }
    return true;
}

void CFileWalker::InWalkOrder(std::function<void()> step) {
    if (!m_pPool) {
        step();
        return;
    }
    m_queue.push_back({nullptr, std::move(step), m_nPumpsOwed, {}});
    m_nPumpsOwed = 0;
}

bool CFileWalker::CatchUp() {
    while (!m_queue.empty()) {
        Handled handled = HandleOldest();
        if (handled == Handled::Refused)
            Stop();
        if (handled != Handled::Done)
            return false;
    }
    int nPumps = m_nPumpsOwed;
    m_nPumpsOwed = 0;
    return PayPumps(nPumps);
}

// The oldest queued file: its pumps, its fingerprint, its OnFile. Any stop
// drops the rest of the queue.
CFileWalker::Handled CFileWalker::HandleOldest() {
    CQueuedFile file = std::move(m_queue.front());
    m_queue.pop_front();
    if (IsStopped() || !PayPumps(file.nPumpsBefore)) {
        DropQueue();
        return Handled::Stopped;
    }
    if (!file.pEntry) {
        file.step();
        if (IsStopped()) {
            DropQueue();
            return Handled::Stopped;
        }
        return Handled::Done;
    }
    // Taken in the order VisitFile submitted them: the earlier file first.
    const CFileFingerprint earlier =
        file.plan.strEarlier.empty() ? CFileFingerprint() : m_pPool->TakeOldest();
    const CFileFingerprint own = file.plan.bOwn ? m_pPool->TakeOldest() : CFileFingerprint();
    struct CPrepared {
        CPrepared(CFileWalker& walker, const CFileFingerprint* pOwn,
                  const CFileFingerprint* pEarlier, CFingerprintPlan&& plan)
            : m_walker(walker) {
            m_walker.m_pPrepared = pOwn;
            m_walker.m_pPreparedEarlier = pEarlier;
            m_walker.m_plan = std::move(plan);
        }
        ~CPrepared() {
            m_walker.m_pPrepared = nullptr;
            m_walker.m_pPreparedEarlier = nullptr;
            m_walker.m_plan = CFingerprintPlan();
        }
        CFileWalker& m_walker;
    } prepared(*this, file.plan.bOwn ? &own : nullptr,
               file.plan.strEarlier.empty() ? nullptr : &earlier, std::move(file.plan));
    if (!OnFile(*file.pEntry)) {
        DropQueue();
        return Handled::Refused;
    }
    if (IsStopped()) {
        DropQueue();
        return Handled::Stopped;
    }
    return Handled::Done;
}

// Idle nPumps times, as the walk would have; false once it is stopped.
bool CFileWalker::PayPumps(int nPumps) {
    for (int i = 0; i < nPumps; ++i) {
        if (IsStopped())
            return false;
        Idle();
    }
    return !IsStopped();
}

void CFileWalker::DropQueue() {
    m_queue.clear();
    if (m_pPool)
        m_pPool->Clear();
    m_nPumpsOwed = 0;
}

void CFileWalker::Stop() {
    m_nStop = 1;
}

bool CFileWalker::OnDirectory(const CFileFind&) {
    return true;
}

bool CFileWalker::OnFile(const CFileFind& find) {
    ++m_nFiles;
    if (m_pFileLabel != nullptr)
        m_pFileLabel->SetFile(find.GetFilePath(), find.GetLength());
    return true;
}

int32_t CFileWalker::IsStopped() const {
    return m_nStop;
}

void CFileWalker::Idle() {
    CWalkerHost* host = CWalkerHost::Current();
    if (host != nullptr && !host->DeliverPending())
        Stop();
}

void CFileWalker::OnUnreadable(const std::string& strPath, const CStatus& reason) {
    if (CWalkerHost* host = CWalkerHost::Current())
        host->ReportUnreadable(strPath, reason);
}

void CFileWalker::Begin() {}

void CFileWalker::End() {}

void CFileWalker::Walk() {}

CPatternWalker::CPatternWalker(const std::string& pattern) : m_strPattern(pattern) {}

void CPatternWalker::Walk() {
    if (m_strPattern.empty() || IsStopped())
        return;
    CFileFind find;
    if (!WalkFiles(find))
        return;
    WalkSubdirectories(find);
}

// The files of the pattern's directory that match the mask. False when
// OnFile ended the walk.
bool CPatternWalker::WalkFiles(CFileFind& find) {
    const bool bFound = find.FindFile(m_strPattern);
    const CStatus listing = find.GetStatus();
    if (!listing.IsOk() && CatchUp()) // the files before it are handled first
        OnUnreadable(DirectoryOf(m_strPattern), listing);
    TellUnlisted(find, std::string());
    if (!bFound)
        return true;
    bool more = true;
    while (more && !IsStopped()) {
        Pace();
        if (IsStopped()) // a Cancel delivered by Idle ends the walk here
            break;
        more = find.FindNextFile();
        if (find.IsDots() || find.IsDirectory() || find.IsHeldOpen() || find.IsInTheMaking() ||
            !Admits(find))
            continue;
        if (!VisitFile(find)) {
            Stop();
            return false;
        }
    }
    return true;
}

// Every subdirectory of the pattern's directory, entered with the same mask.
void CPatternWalker::WalkSubdirectories(CFileFind& find) {
    std::size_t slash = m_strPattern.rfind('/');
    std::string mask = m_strPattern.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string subPattern =
        (slash == std::string::npos ? std::string() : m_strPattern.substr(0, slash + 1)) + "*.*";
    // With the mask "*.*" the files were found with this very pattern: its
    // listing is gone through again rather than read again.
    const bool bListed = subPattern == m_strPattern && find.Rewind();
    if (!bListed) {
        const bool bFound = find.FindFile(subPattern);
        TellUnlisted(find, mask); // those the mask matches were told with the files
        if (!bFound)
            return;
    }
    bool more = true;
    while (more && !IsStopped()) {
        Pace();
        if (IsStopped())
            break;
        more = find.FindNextFile();
        if (!find.IsDirectory() || find.IsDots() || !Admits(find))
            continue;
        if (WatchesDirectories() && !CatchUp()) // the files listed so far come first
            break;
        bool descend = OnDirectory(find);
        if (IsStopped())
            break;
        if (!descend)
            continue;
        std::string saved = m_strPattern;
        m_strPattern = find.GetFilePath() + "/" + mask;
        Walk();
        m_strPattern = saved;
    }
}

// Tells OnUnreadable, in walk order, of each entry the search could not
// look at, but those whose names strSkipMask matches.
void CPatternWalker::TellUnlisted(const CFileFind& find, const std::string& strSkipMask) {
    for (const CFileFind::CUnlisted& entry : find.GetUnlisted()) {
        if (!strSkipMask.empty() &&
            MatchFileMask(strSkipMask, entry.path.substr(entry.path.rfind('/') + 1)))
            continue;
        InWalkOrder([this, entry] { OnUnreadable(entry.path, entry.status); });
    }
}

CListWalker::CListWalker() = default;

void CListWalker::Walk() {
    if (IsStopped())
        return;
    for (const std::string& path : m_paths) {
        if (IsStopped())
            break;
        CFileFind find;
        if (find.FindFile(path)) {
            find.FindNextFile();
            if (!find.IsDots() && !find.IsDirectory() && !find.IsHeldOpen() &&
                !find.IsInTheMaking() && Admits(find) && !VisitFile(find)) {
                Stop();
                return;
            }
        } else if (CStatus reason = WhyMissing(path, find); !reason.IsOk()) {
            InWalkOrder([this, path, reason] { OnUnreadable(path, reason); });
        }
        Pace();
    }
}
