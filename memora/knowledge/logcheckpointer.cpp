// CLogCheckpointer: the writer's log hook and the checkpointer's thread.
//
// The states of one copy: the hook finds the log grown by enough pages
// since the last one asked for (Idle -> Requested), the thread takes the
// passive checkpoint (Running -> Passed), and the hook, at the writer's next
// commit, either only notes it (Passed -> Idle) or, when the log is to start
// over, takes a passive checkpoint of its own over what is left first. The
// thread is started, and its connection opened, at the first copy due; a
// database whose log never grows that long has no second connection at all.
#include "memora/knowledge/logcheckpointer.h"

#include "memora/knowledge/enginethread.h"

#include <sqlite3.h>

namespace {

const int kBusyTimeoutMs = 5000; // the second connection's wait for a lock

} // namespace

CLogCheckpointer::CLogCheckpointer(sqlite3* pWriter, const char* pszVfs, int nPages, int nPassPages)
    : m_pWriter(pWriter), m_strVfs(pszVfs), m_nPages(nPages), m_nPassPages(nPassPages),
      m_nRequestedAt(0), m_pSecond(nullptr),
      m_strFile(sqlite3_db_filename(pWriter, "main") ? sqlite3_db_filename(pWriter, "main") : ""),
      m_state(State::Idle), m_nPasses(0), m_bEnding(false) {
    sqlite3_wal_hook(m_pWriter, OnCommit, this);
}

CLogCheckpointer::~CLogCheckpointer() {
    {
        CMutexLock lock(m_mutex);
        m_bEnding = true;
    }
    m_wake.NotifyOne();
    if (m_thread.joinable())
        m_thread.join();
    sqlite3_wal_autocheckpoint(m_pWriter, m_nPages);
}

int CLogCheckpointer::GetPasses() {
    CMutexLock lock(m_mutex);
    return m_nPasses;
}

void CLogCheckpointer::WaitForPass() {
    CMutexLock lock(m_mutex);
    while (m_state == State::Requested || m_state == State::Running)
        m_idle.Wait();
}

// The engine calls this after each commit of the writer, with the pages the
// log holds; what it returns would become the commit's result.
int CLogCheckpointer::OnCommit(void* pThis, sqlite3*, const char* pszDb, int nPages) {
    static_cast<CLogCheckpointer*>(pThis)->Committed(pszDb, nPages);
    return SQLITE_OK;
}

void CLogCheckpointer::Committed(const char* pszDb, int nPages) {
    if (nPages < m_nRequestedAt) // the log started over
        m_nRequestedAt = 0;
    const bool bRestartDue = nPages >= m_nPages;
    if (!bRestartDue && nPages - m_nRequestedAt < m_nPassPages)
        return;
    CMutexLock lock(m_mutex);
    switch (m_state) {
    case State::Passed:
        m_state = State::Idle;
        if (bRestartDue) {
            lock.Unlock();
            // As the engine's own checkpoints: a failure here fails no commit.
            sqlite3_wal_checkpoint_v2(m_pWriter, pszDb, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                      nullptr);
            return;
        }
        [[fallthrough]];
    case State::Idle:
        if (nPages - m_nRequestedAt < m_nPassPages)
            return;
        m_nRequestedAt = nPages;
        m_state = State::Requested;
        if (!m_thread.joinable())
            m_thread = StartEngineThread(kCheckpointThread, [this] { Work(); });
        lock.Unlock();
        m_wake.NotifyOne();
        return;
    case State::Unable:
        lock.Unlock();
        if (bRestartDue)
            sqlite3_wal_checkpoint_v2(m_pWriter, pszDb, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                      nullptr);
        return;
    case State::Requested:
    case State::Running:
        return;
    }
}

void CLogCheckpointer::Work() {
    const bool bOpen = OpenSecond();
    CMutexLock lock(m_mutex);
    if (!bOpen) {
        m_state = State::Unable;
        m_idle.NotifyAll();
    }
    while (bOpen) {
        while (!m_bEnding && m_state != State::Requested)
            m_wake.Wait();
        if (m_bEnding)
            break;
        m_state = State::Running;
        lock.Unlock();
        // A failure leaves the whole log to the writer's own checkpoint.
        sqlite3_wal_checkpoint_v2(m_pSecond, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (m_passHook)
            m_passHook();
        lock.Lock();
        ++m_nPasses;
        m_state = State::Passed;
        m_idle.NotifyAll();
    }
    lock.Unlock();
    sqlite3_close_v2(m_pSecond);
    m_pSecond = nullptr;
}

// The second connection, on the writer's file, with the log opened (a
// checkpoint of a connection that has read nothing yet copies nothing).
bool CLogCheckpointer::OpenSecond() {
    if (m_strFile.empty() ||
        sqlite3_open_v2(m_strFile.c_str(), &m_pSecond, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        m_strVfs.c_str()) != SQLITE_OK) {
        sqlite3_close_v2(m_pSecond);
        m_pSecond = nullptr;
        return false;
    }
    sqlite3_busy_timeout(m_pSecond, kBusyTimeoutMs);
    if (sqlite3_exec(m_pSecond, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(m_pSecond);
        m_pSecond = nullptr;
        return false;
    }
    return true;
}
