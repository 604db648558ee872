// CWriterWait: how a connection to a knowledge base waits while another
// writer holds the file.
//
// The engine calls a busy handler each time it finds the lock it needs
// taken. A fixed timeout fails a writer that merely queues behind others:
// with many adders on one base the lock changes hands all the time, and a
// waiter that happens to miss each hand-over gives up although every one
// of them makes progress. This handler waits as long as the others make
// progress, and gives up only after kStallMs without any: a writer that
// hangs or was stopped, or a lock held by something that does nothing.
// Progress is any change of what it sees: the database's or its log's
// length or time of change (by stat), the process that holds the write
// lock (asked with F_GETLK on the engine's own descriptor of the log's
// index, never a descriptor of its own: closing one would drop the
// engine's locks), or the processor time that process has used (a writer
// that only finds its files stored already changes no file).
//
// Once a wait has lasted kNoticeMs, the notice installed with SetNotice is
// called, once per wait, with the database's path (memora-cli tells a
// terminal that it waits for another writer). The handler runs on the
// thread of the statement that waits, and calls nothing of the engine.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

struct sqlite3;

class CWriterWait {
public:
    static const int kStallMs = 5000;  // give up after this long without progress
    static const int kNoticeMs = 1000; // tell that we wait after this long

    using Notice = void (*)(const std::string& strPath);
    // The notice for every wait of the process from now on; null for none.
    static void SetNotice(Notice pfnNotice);

    // Waits this way on pDatabase, open on the file at strPath; the object
    // must outlive the connection's use.
    CWriterWait(sqlite3* pDatabase, const std::string& strPath);
    CWriterWait(const CWriterWait&) = delete;
    CWriterWait& operator=(const CWriterWait&) = delete;

private:
    using Clock = std::chrono::steady_clock;

    struct CLook {
        off_t nLength[2] = {-1, -1};      // the database's and the log's, -1 when missing
        long long nChangedNs[2] = {0, 0}; // their times of last change
        pid_t nHolder = 0;                // the write lock's holder, 0 when free or unknown
        long long nHolderTicks = 0;       // the processor time it has used
        bool operator==(const CLook& other) const;
    };

    static int OnBusy(void* pThis, int nCalls);
    bool KeepWaiting(int nCalls);
    CLook LookNow();
    pid_t WriteLockHolder();

    std::string m_strPath;      // the database file
    std::string m_strLog;       // its write-ahead log
    std::string m_strIndex;     // the log's index, which holds the write lock
    CLook m_last;               // what the last look saw
    Clock::time_point m_start;  // when the wait began
    Clock::time_point m_change; // when the last progress was seen
    bool m_bNoticed = false;    // the notice was given for this wait
};
