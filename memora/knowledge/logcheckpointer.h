// CLogCheckpointer: the checkpoints of a database's write-ahead log, taken
// on a thread of their own beside the connection that writes.
//
// A checkpoint writes the pages of the log back into the database and syncs
// it. Taken by the writing connection after the commit that made the log
// long enough, it holds up that commit's caller for the whole copy; and the
// last connection's close copies and syncs whatever the log still holds.
// Here the writing connection's commits only tell the checkpointer how long
// the log is. Each time it has grown by a given number of pages, a second
// connection to the same file, on the checkpointer's thread, copies back
// what the log holds (a passive checkpoint: it never blocks the writer or
// any reader), so that little is ever left to copy or sync at once. Once
// the log is as long as it may grow, the writer copies back, at its next
// commit after such a copy, only the pages committed meanwhile, so that the
// whole log is in the database and the log starts over at the following
// transaction, as with the engine's own checkpoints.
//
// The second connection is the engine's own, on the same file: the engine
// shares one file's locks between the connections of a process and keeps
// a closed connection's file open while another holds locks on it, so it
// never drops the writer's locks. When it cannot be opened, the writer
// takes every checkpoint itself. Nothing of what a commit means changes:
// a commit is in the log when it returns, whoever copies it back.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "memora/knowledge/mutex.h"

struct sqlite3;

class CLogCheckpointer {
public:
    // Watches the commits of pWriter (open on a database in WAL mode; not
    // owned, it must outlive this), replacing its automatic checkpoints: a
    // copy beside the writer is due each time the log has grown by
    // nPassPages pages, and the log is to start over once it holds nPages
    // pages. pszVfs: the file layer the second connection opens the file
    // through.
    CLogCheckpointer(sqlite3* pWriter, const char* pszVfs, int nPages, int nPassPages);
    // Waits for a checkpoint under way, closes the second connection and
    // gives pWriter its automatic checkpoints back.
    ~CLogCheckpointer();
    CLogCheckpointer(const CLogCheckpointer&) = delete;
    CLogCheckpointer& operator=(const CLogCheckpointer&) = delete;

    // Checkpoints the second connection has completed, for tests.
    int GetPasses() EXCLUDES(m_mutex);
    // For tests: waits until no copy is due or under way on the thread, so
    // that the copy the last commit asked for is complete.
    void WaitForPass() EXCLUDES(m_mutex);
    // For tests: the thread calls hook as each of its copies ends, before the
    // writer learns of it (a test holds a copy there, as a slow sync would).
    // Set before the first commit.
    void SetPassHook(std::function<void()> hook) { m_passHook = std::move(hook); }

private:
    enum class State {
        Idle,      // no checkpoint due
        Requested, // due, the thread is to take it
        Running,   // the thread copies the log back
        Passed,    // the thread is done; the writer takes the rest
        Unable     // no second connection: the writer takes every checkpoint
    };

    static int OnCommit(void* pThis, sqlite3* pDb, const char* pszDb, int nPages);
    void Committed(const char* pszDb, int nPages) EXCLUDES(m_mutex);
    void Work() EXCLUDES(m_mutex);
    bool OpenSecond();

    sqlite3* const m_pWriter;           // the writing connection; not owned
    const std::string m_strVfs;         // the file layer of the second connection
    const int m_nPages;                 // log pages at which the log is to start over
    const int m_nPassPages;             // pages added to the log that make a copy due
    int m_nRequestedAt;                 // log pages at the last copy asked for (the writer's only)
    sqlite3* m_pSecond;                 // the checkpointer's connection (its thread only), or null
    const std::string m_strFile;        // the database file, as the writer opened it
    CMutex m_mutex;                     // guards the three below
    CCondVar m_wake{m_mutex};           // a request, or the end
    CCondVar m_idle{m_mutex};           // the thread's copy is done, or it is unable
    State m_state GUARDED_BY(m_mutex);  // where the checkpoint stands
    int m_nPasses GUARDED_BY(m_mutex);  // checkpoints the thread completed
    bool m_bEnding GUARDED_BY(m_mutex); // the thread is to end
    std::thread m_thread;               // started at the first checkpoint due (the writer's only)

    std::function<void()> m_passHook; // a test's hook at the end of each copy, or empty
};
