// StartEngineThread: the one place the engine starts a thread.
//
// Every thread of the engine (the workers of the ordered work queues, the
// tree tally, the log checkpointer) is started here, under a name of its
// own that `top -H`, `ps -L` and debuggers show, so that a user can tell the
// fingerprint workers from the database writer, and a change of policy for
// every thread (a name, a signal mask, an affinity) has one home. The names
// are at most 15 characters, the most the kernel keeps.
#pragma once

#include <functional>
#include <thread>

// The names of the engine's threads.
inline constexpr const char kFingerprintThread[] = "memora-fp";  // fingerprint workers
inline constexpr const char kCompareThread[] = "memora-cmp";     // byte comparisons
inline constexpr const char kDatabaseThread[] = "memora-db";     // a database's writer
inline constexpr const char kTallyThread[] = "memora-tally";     // the count beside a walk
inline constexpr const char kCheckpointThread[] = "memora-ckpt"; // the log's checkpoints

// Starts a thread that runs body under the name pszName (cut to 15
// characters; the text need not outlive the call). Throws std::system_error
// when no thread can be started, as std::thread does.
std::thread StartEngineThread(const char* pszName, std::function<void()> body);
