// CMutex, CMutexLock and CCondVar: the engine's lock, its scoped holder and
// its condition variable, with the annotations clang's thread-safety
// analysis (-Wthread-safety) reads.
//
// A member written by more than one thread is declared GUARDED_BY its
// mutex, and a function that expects the lock held says REQUIRES; clang then
// names every read or write made without it. Under other compilers the
// annotations are empty and the classes are std::mutex and
// std::condition_variable with nothing added. A CCondVar is bound to one
// CMutex; its waits give no predicate of their own: the caller loops on its
// condition while it holds the lock, so the condition's reads are checked
// like any other.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define MEMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MEMORA_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(x) MEMORA_THREAD_ANNOTATION(capability(x))
// A class whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY MEMORA_THREAD_ANNOTATION(scoped_lockable)
// A member or global read and written only with the lock held.
#define GUARDED_BY(x) MEMORA_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read and written only with the lock held.
#define PT_GUARDED_BY(x) MEMORA_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds the locks named.
#define REQUIRES(...) MEMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the locks named (the object itself when none is).
#define ACQUIRE(...) MEMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function lets go of the locks named (the object itself when none is).
#define RELEASE(...) MEMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller does not hold the locks named (the function takes them).
#define EXCLUDES(...) MEMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function is not analysed; its comment says why it is safe.
#define NO_THREAD_SAFETY_ANALYSIS MEMORA_THREAD_ANNOTATION(no_thread_safety_analysis)

class CCondVar;

// A lock that is not recursive: the thread that holds it must not take it
// again.
class CAPABILITY("mutex") CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Waits until the lock is free and takes it.
    void Lock() ACQUIRE() { m_mutex.lock(); }
    // Lets go of the lock; only the thread that holds it may.
    void Unlock() RELEASE() { m_mutex.unlock(); }

private:
    friend class CCondVar;
    std::mutex m_mutex;
};

// Holds a CMutex from its construction to its destruction. Unlock and Lock
// let go of it for a stretch in between (work done outside the lock);
// the destructor lets go only of a lock still held.
class SCOPED_CAPABILITY CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CMutexLock() RELEASE() {
        if (m_bHeld)
            m_mutex.Unlock();
    }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    // Lets go of the lock until Lock; it must be held.
    void Unlock() RELEASE() {
        m_bHeld = false;
        m_mutex.Unlock();
    }
    // Takes the lock again after Unlock.
    void Lock() ACQUIRE() {
        m_mutex.Lock();
        m_bHeld = true;
    }

private:
    CMutex& m_mutex;
    bool m_bHeld = true; // the lock is held
};

// A condition variable over one CMutex. Wait is called with that mutex held
// (the analysis cannot see which mutex a CCondVar is bound to, so what it
// checks are the caller's own reads around the call); the notifications
// with or without it.
class CCondVar {
public:
    // Bound to mutex, which must outlive it.
    explicit CCondVar(CMutex& mutex) : m_mutex(mutex) {}
    CCondVar(const CCondVar&) = delete;
    CCondVar& operator=(const CCondVar&) = delete;

    // Lets go of the mutex, sleeps until notified (or woken spuriously) and
    // takes it again before returning: call it in a loop on the condition.
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex.m_mutex, std::adopt_lock);
        m_cond.wait(lock);
        lock.release(); // the caller holds the mutex again
    }
    // Wakes one thread waiting, if any.
    void NotifyOne() { m_cond.notify_one(); }
    // Wakes every thread waiting.
    void NotifyAll() { m_cond.notify_all(); }

private:
    CMutex& m_mutex;
    std::condition_variable m_cond;
};
