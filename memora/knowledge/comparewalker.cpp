// CCompareWalker: load and compare walks over a temporary knowledge base.
#include "memora/knowledge/comparewalker.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/filecompare.h"
#include "memora/knowledge/fileops.h"

namespace {

// The length as the fingerprint's signed 32-bit size; 0 (never matched,
// never stored) for files of 2 GiB or more.
int32_t FingerprintSize(uint64_t nLength) {
    return nLength > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? 0
               : static_cast<int32_t>(nLength);
}

// Why a file of nLength bytes gave no fingerprint or could not be looked
// up: EFBIG for 2 GiB or more, else the errno value of opening it; Ok when
// it opens (nothing was passed over, or a read failed: see UnreadError).
CStatus OpenError(const std::string& path, uint64_t nLength) {
    if (nLength > 0 && FingerprintSize(nLength) == 0)
        return CStatus::FromErrno(EFBIG);
    int hFile = GetFileOps().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (hFile < 0)
        return CStatus::FromErrno(errno);
    GetFileOps().close(hFile);
    return CStatus();
}

// The same for a file that was to be read and was not.
CStatus UnreadError(const std::string& path, uint64_t nLength) {
    CStatus reason = OpenError(path, nLength);
    return reason.IsOk() ? CStatus::FromErrno(EIO) : reason;
}

} // namespace

CCompareWalker::CCompareWalker(const std::string& strDatabase, const std::string& pattern)
    : CPatternWalker(pattern), m_nMode(LoadMode), m_strDatabase(strDatabase) {}

CCompareWalker::~CCompareWalker() {
    m_pLoader.reset(); // the storing thread ends before the knowledge base closes
    m_knowledge.Close();
}

void CCompareWalker::Begin() {
    m_confirming.clear();
    m_pConfirmer.reset();
    m_pLoader.reset();
    m_answers.clear();
    const CEngineOptions options = CEngineOptions::Get();
    m_nConfirmsAhead = std::size_t(options.nThreads) * options.nConfirmsAheadPerThread;
    m_nKeptBackBytes = options.nKeptBackBytes;
    if (m_nMode == CompareMode && TakesFingerprintsAhead())
        m_pConfirmer = std::make_unique<CConfirmQueue>(options.nThreads);
    if (!m_knowledge.Open(m_strDatabase.c_str(), true,
                          m_bDatabaseKept ? CKnowledgeBase::Durability::Batched
                                          : CKnowledgeBase::Durability::Scratch))
        throw CDbException(CStatus(m_knowledge.GetOpenStatus().GetCode(),
                                   "cannot make the temporary database " + m_strDatabase + ": " +
                                       m_knowledge.GetOpenError()));
    m_pLoader = std::make_unique<CLoader>(
        [this](const std::vector<CLoadJob>& jobs) { return StoreFiles(jobs); },
        LoaderBounds(options));
}

// The load walk stores on a thread of its own, in batches, while
// fingerprints are taken ahead on enough threads; else, and always in the
// compare walk (which looks files up itself), each file as it comes, on the
// walk's thread.
CWriterBounds CCompareWalker::LoaderBounds(const CEngineOptions& options) const {
    CWriterBounds bounds;
    bounds.bOwnThread = m_nMode == LoadMode && TakesFingerprintsAhead() &&
                        options.nThreads >= options.nLoadWriterFrom;
    if (bounds.bOwnThread) {
        bounds.nBatch = options.nLoadBatch;
        bounds.nBatchesAhead = options.nLoadBatchesAhead;
    }
    return bounds;
}

void CCompareWalker::End() {
    FinishLoading();
    while (!m_confirming.empty())
        TakeConfirmed(true);
    m_pConfirmer.reset();
    m_knowledge.Flush();
    m_knowledge.Close();
}

bool CCompareWalker::OnDirectory(const CFileFind& find) {
    InWalkOrder([this, text = m_strStatusPrefix + find.GetFilePath()] {
        if (CWalkerHost* host = CWalkerHost::Current())
            host->ShowStatusText(text);
    });
    return CPatternWalker::OnDirectory(find);
}

// The plans of a linked walk. nNote holds the file's entry (load mode) or,
// for a file not read, the load walk's answer (compare mode).
CFileWalker::CFingerprintPlan CCompareWalker::PlanFingerprints(const CFileFind& find) {
    CFingerprintPlan plan;
    if (!m_pLoaded)
        return plan;
    const uint64_t nLength = find.GetLength();
    if (m_nMode == LoadMode) {
        const int32_t nEntry = m_pLoaded->Add(find);
        plan.nNote = nEntry;
        if (FingerprintSize(nLength) == 0) {
            m_pLoaded->SetAnswer(nEntry, CLoadedFiles::NotStored);
            plan.bOwn = false;
        } else if (m_bPutOff) {
            int32_t nFirst = CLoadedFiles::NoEntry;
            if (m_pLoaded->PutOffFirstOfLength(nLength, nEntry, &nFirst)) {
                m_pLoaded->SetAnswer(nEntry, CLoadedFiles::Unread);
                plan.bOwn = false;
            } else if (nFirst != CLoadedFiles::NoEntry) {
                plan.strEarlier = m_pLoaded->GetPath(nFirst);
            }
        }
        return plan;
    }
    const int32_t nEntry = m_pLoaded->Find(find);
    if (FingerprintSize(nLength) == 0) {
        plan.bOwn = false; // empty or too large: never stored, never matched
        plan.nNote = CLoadedFiles::NotStored;
    } else if (nEntry != CLoadedFiles::NoEntry &&
               m_pLoaded->GetAnswer(nEntry) != CLoadedFiles::Unknown) {
        plan.bOwn = false; // unchanged since the load walk answered for it
        plan.nNote = m_pLoaded->GetAnswer(nEntry);
    } else {
        const int32_t nFirst = m_pLoaded->TakeFirstOfLength(nLength);
        if (nFirst != CLoadedFiles::NoEntry)
            plan.strEarlier = m_pLoaded->GetPath(nFirst);
    }
    return plan;
}

bool CCompareWalker::OnFile(const CFileFind& find) {
    const std::string path = find.GetFilePath();
    const uint64_t nLength = find.GetLength();
    const CFingerprintPlan& plan = GetPlan();
    if (m_pLoaded && nLength > 0 && FingerprintSize(nLength) == 0 &&
        (m_nMode == LoadMode || m_pLoaded->Find(find) == CLoadedFiles::NoEntry))
        OnUnreadable(path, CStatus::FromErrno(
                               EFBIG)); // planned unread; told once, by the walk that met it first
    if (m_pLoaded && !plan.strEarlier.empty()) // a put-off file, stored before its length is sought
        LoadFile(plan.strEarlier, nLength, GetPreparedEarlier(),
                 m_pLoaded->IndexOf(plan.strEarlier));
    if (plan.bOwn && m_nMode == LoadMode)
        LoadFile(path, nLength, GetPreparedFingerprint(),
                 m_pLoaded ? int32_t(plan.nNote) : CLoadedFiles::NoEntry);
    else if (plan.bOwn)
        CompareFile(path, nLength, GetPreparedFingerprint());
    else if (m_nMode == CompareMode && plan.nNote >= 0) { // the load walk's match, not read again
        Confirm(m_pLoaded->GetPath(int32_t(plan.nNote)), path);
    }
    return CPatternWalker::OnFile(find);
}

// Adds the file unless its content is stored, on the storing thread when
// there is one; a linked walk keeps the answer in the file's entry (when it
// has one).
void CCompareWalker::LoadFile(const std::string& path, uint64_t nLength,
                              const CFileFingerprint* prepared, int32_t nEntry) {
    CLoadJob job{path,
                 nLength,
                 prepared != nullptr,
                 prepared ? *prepared : CFileFingerprint(),
                 m_pLoaded ? nEntry : CLoadedFiles::NoEntry,
                 true,
                 std::string()};
    // The stored contents' keys are kept here, before the store is asked:
    // those of every content handed to it so far, so they hold at least
    // those of every record stored by the time it looks this file up.
    StoreKeptBack(prepared);
    if (m_pLoaded && prepared) {
        job.bMayBeStored = m_pLoaded->MayBeStored(*prepared);
        if (!job.bMayBeStored && KeepsBack(*prepared, job.nEntry)) {
            m_pLoaded->KeepBack(*prepared, job.nEntry);
            m_pLoaded->SetAnswer(job.nEntry, CLoadedFiles::Stored);
            return;
        }
        m_pLoaded->AddContent(*prepared);
    } else if (m_pLoaded) {
        m_pLoaded->LoseContents(); // may be stored with a fingerprint not seen here
    }
    Store(std::move(job));
}

// Hands the job to the storing thread when there is one, else stores it
// here; then keeps the answers handed back so far.
void CCompareWalker::Store(CLoadJob&& job) {
    if (m_pLoader)
        m_pLoader->Submit(std::move(job), m_answers);
    else
        m_answers.push_back({StoreFile(job)});
    KeepAnswers();
}

// A record may be kept back only while the database is thrown away after
// the comparison, for the first file of its content that has an entry.
bool CCompareWalker::KeepsBack(const CFileFingerprint& prepared, int32_t nEntry) const {
    return m_bPutOff && m_nMode == LoadMode && nEntry != CLoadedFiles::NoEntry &&
           prepared.IsValid() && prepared.GetSize() <= m_nKeptBackBytes;
}

// Before a lookup of prepared's content, the record kept back for it is
// stored; before a lookup without a fingerprint, every one.
void CCompareWalker::StoreKeptBack(const CFileFingerprint* prepared) {
    if (!m_pLoaded)
        return;
    std::vector<int32_t> kept;
    if (prepared) {
        const int32_t nKept = m_pLoaded->TakeKeptBack(*prepared);
        if (nKept != CLoadedFiles::NoEntry)
            kept.push_back(nKept);
    } else {
        kept = m_pLoaded->TakeAllKeptBack();
    }
    for (int32_t nKept : kept)
        Store(CLoadJob{std::string(), 0, false, CFileFingerprint(), CLoadedFiles::NoEntry, true,
                       m_pLoaded->GetPath(nKept)});
}

// The storing step of a batch, on the storing thread when there is one: it
// uses the knowledge base and nothing else.
std::vector<CCompareWalker::CLoadAnswer>
CCompareWalker::StoreFiles(const std::vector<CLoadJob>& jobs) {
    std::vector<CLoadAnswer> answers;
    answers.reserve(jobs.size());
    for (const CLoadJob& job : jobs)
        answers.push_back(StoreFile(job));
    return answers;
}

CCompareWalker::CLoadAnswer CCompareWalker::StoreFile(const CLoadJob& job) {
    if (!job.strKeptBack.empty()) { // no record has its content: no lookup
        CFileFingerprint fp;
        fp.ComputeFromPath(job.strKeptBack.c_str());
        m_knowledge.AppendContent(fp); // not when it cannot be read any more
        return CLoadAnswer{CLoadedFiles::NoEntry, CLoadedFiles::NotStored, std::string(),
                           std::string(), 0};
    }
    const std::string& path = job.strPath;
    const CFileFingerprint* prepared = job.bPrepared ? &job.prepared : nullptr;
    bool known, stored = false;
    if (prepared && !job.bMayBeStored) {
        known = false; // no record has its content: no lookup
        stored = m_knowledge.AppendContent(*prepared);
    } else if (prepared) {
        known = m_knowledge.FindOrAddContent(*prepared, &stored) && !stored;
    } else {
        known = m_knowledge.FindContent(path.c_str(), FingerprintSize(job.nLength));
        stored = !known && m_knowledge.AddPath(path.c_str());
    }
    CLoadAnswer answer{job.nEntry, stored ? CLoadedFiles::Stored : CLoadedFiles::NotStored,
                       std::string(), std::string(), job.nLength};
    if (!known && !stored && job.nLength > 0) // neither found nor stored: not read
        answer.strUnread = path;
    if (known && job.nEntry != CLoadedFiles::NoEntry)
        answer.strMatched = m_knowledge.GetCurrent().GetName();
    return answer;
}

// Keeps the answers handed back so far in their entries, on the walk's
// thread: a matched file's answer is the stored file's entry.
void CCompareWalker::KeepAnswers() {
    for (const std::vector<CLoadAnswer>& batch : m_answers)
        for (const CLoadAnswer& answer : batch)
            KeepAnswer(answer);
    m_answers.clear();
}

void CCompareWalker::KeepAnswer(const CLoadAnswer& answer) {
    if (!answer.strUnread.empty())
        OnUnreadable(answer.strUnread, UnreadError(answer.strUnread, answer.nLength));
    if (answer.nEntry == CLoadedFiles::NoEntry)
        return;
    int32_t nAnswer = answer.nAnswer;
    if (!answer.strMatched.empty()) {
        const int32_t nStored = m_pLoaded->IndexOf(answer.strMatched);
        nAnswer = nStored == CLoadedFiles::NoEntry ? int32_t(CLoadedFiles::Unknown) : nStored;
    }
    m_pLoaded->SetAnswer(answer.nEntry, nAnswer);
}

// Waits for the writer to store every file handed to it and keeps their
// answers; the writer ends here.
void CCompareWalker::FinishLoading() {
    if (!m_pLoader)
        return;
    m_pLoader->Finish(m_answers);
    m_pLoader.reset();
    KeepAnswers();
}

// Records a pair when a stored record of another file has the file's
// content and bytes.
void CCompareWalker::CompareFile(const std::string& path, uint64_t nLength,
                                 const CFileFingerprint* prepared) {
    if (prepared && !prepared->IsValid() && nLength > 0) {
        OnUnreadable(path, UnreadError(path, nLength));
        return;
    }
    if (prepared && m_pLoaded && !m_pLoaded->MayBeStored(*prepared))
        return; // no record has its content: no lookup
    StoreKeptBack(prepared);
    bool known = prepared ? m_knowledge.FindFingerprint(*prepared)
                          : m_knowledge.FindContent(path.c_str(), FingerprintSize(nLength));
    if (!known) {
        // Read only when a record has its length: the open tells whether it could be.
        if (CStatus reason = prepared || nLength == 0 ? CStatus() : OpenError(path, nLength);
            !reason.IsOk())
            OnUnreadable(path, reason);
        return;
    }
    Confirm(m_knowledge.GetCurrent().GetName(), path);
}

// Checks that the candidate is another file than the stored one, with its
// bytes: on the confirmation workers while fingerprints are taken ahead,
// here otherwise; then appends what is confirmed, in order.
void CCompareWalker::Confirm(const std::string& stored, const std::string& path) {
    CConfirmation confirmation{stored, path, m_pConfirmer != nullptr, false};
    if (m_pConfirmer)
        m_pConfirmer->Submit(stored, path);
    else
        confirmation.bEqual = !IsSameFile(stored, path) && FilesEqual(stored, path);
    m_confirming.push_back(std::move(confirmation));
    TakeConfirmed(false);
    while (m_confirming.size() > m_nConfirmsAhead)
        TakeConfirmed(true);
}

// Appends the pairs of the oldest candidates whose comparison is done;
// with bWait, waits for the oldest one first.
void CCompareWalker::TakeConfirmed(bool bWait) {
    while (!m_confirming.empty()) {
        CConfirmation& oldest = m_confirming.front();
        if (oldest.bQueued) {
            if (!bWait && !m_pConfirmer->IsOldestDone())
                return;
            oldest.bEqual = m_pConfirmer->TakeOldest();
        }
        if (oldest.bEqual) {
            m_pairs.push_back(oldest.strStored);
            m_pairs.push_back(oldest.strPath);
        }
        m_confirming.pop_front();
        bWait = false;
    }
}
