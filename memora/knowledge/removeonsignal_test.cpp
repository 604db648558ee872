// Tests of CRemoveOnSignal: which files a signal removes, how the process
// then ends, and the dispositions before and after. Everything that touches
// a disposition or sends a signal runs in a forked child; a child's exit
// code names the first check that failed in it.
#include "memora/knowledge/removeonsignal.h"

#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
const char* const kSuffixes[] = {"", "-wal", "-shm", "-journal"};

// Runs body in a forked child that then exits with body's code; the
// child's wait status.
int InChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    return nStatus;
}

void* Disposition(int nSignal) {
    struct sigaction current;
    sigaction(nSignal, nullptr, &current);
    return reinterpret_cast<void*>(current.sa_handler);
}

bool Handled(int nSignal) {
    return Disposition(nSignal) != reinterpret_cast<void*>(SIG_DFL) &&
           Disposition(nSignal) != reinterpret_cast<void*>(SIG_IGN);
}

// A database file named strName with every side file beside it.
std::string Database(const CScratchDir& dir, const std::string& strName) {
    for (const char* pszSuffix : kSuffixes)
        dir.File(strName + pszSuffix, "x");
    return dir.Path(strName);
}

// The files of the database at strPath still there, side files included.
int FilesLeft(const std::string& strPath) {
    int n = 0;
    for (const char* pszSuffix : kSuffixes)
        n += std::filesystem::exists(strPath + pszSuffix) ? 1 : 0;
    return n;
}

bool EndedBy(int nStatus, int nSignal) {
    return WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal;
}

// Each signal removes every path registered then, with its side files, and
// nothing unregistered before; the process ends by the signal.
TEST(RemoveOnSignal, EachSignalRemovesTheRegisteredPathsAndEndsTheProcess) {
    for (int nSignal : kHandled) {
        SCOPED_TRACE(strsignal(nSignal));
        CScratchDir dir;
        const std::string a = Database(dir, "a.mdb"), b = Database(dir, "b.mdb"),
                          c = Database(dir, "c.mdb");
        const int nStatus = InChild([&] {
            for (const std::string& path : {a, b, c})
                if (!CRemoveOnSignal::Register(path))
                    return 1;
            CRemoveOnSignal::Unregister(b);
            ::kill(::getpid(), nSignal);
            return 2;
        });
        EXPECT_TRUE(EndedBy(nStatus, nSignal)) << nStatus;
        EXPECT_EQ(FilesLeft(a), 0);
        EXPECT_EQ(FilesLeft(b), 4) << "unregistered before the signal";
        EXPECT_EQ(FilesLeft(c), 0);
    }
}

// The handlers stay while any path is registered, whatever the order of
// unregistering, and the defaults come back with the last.
TEST(RemoveOnSignal, TheDefaultsComeBackWhenTheLastPathGoes) {
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    for (const std::vector<int>& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        CScratchDir dir;
        const std::string paths[] = {dir.Path("a.mdb"), dir.Path("b.mdb"), dir.Path("c.mdb")};
        const int nStatus = InChild([&] {
            for (const std::string& path : paths)
                CRemoveOnSignal::Register(path);
            for (size_t i = 0; i < order.size(); ++i) {
                CRemoveOnSignal::Unregister(paths[order[i]]);
                const bool bLast = i + 1 == order.size();
                for (int nSignal : kHandled)
                    if (Handled(nSignal) == bLast)
                        return int(10 + i);
            }
            CRemoveOnSignal::Unregister(paths[0]); // none left: nothing happens
            return CRemoveOnSignal::Count();
        });
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    }
}

// A signal ignored when the first path is registered (nohup) stays ignored
// and removes nothing; one ignored while paths are registered (a library
// that ignores SIGPIPE) is not set back to the default afterwards.
TEST(RemoveOnSignal, AnIgnoredSignalStaysIgnored) {
    CScratchDir dir;
    const std::string a = Database(dir, "a.mdb");
    int nStatus = InChild([&] {
        ::signal(SIGHUP, SIG_IGN);
        CRemoveOnSignal::Register(a);
        if (Disposition(SIGHUP) != reinterpret_cast<void*>(SIG_IGN))
            return 1;
        ::kill(::getpid(), SIGHUP);
        if (FilesLeft(a) != 4)
            return 2;
        ::kill(::getpid(), SIGTERM);
        return 3;
    });
    EXPECT_TRUE(EndedBy(nStatus, SIGTERM)) << nStatus;
    EXPECT_EQ(FilesLeft(a), 0);

    nStatus = InChild([&] {
        CRemoveOnSignal::Register(a);
        ::signal(SIGPIPE, SIG_IGN);
        CRemoveOnSignal::Unregister(a);
        if (Disposition(SIGPIPE) != reinterpret_cast<void*>(SIG_IGN))
            return 1;
        return Handled(SIGTERM) ? 2 : 0;
    });
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}

// A signal that can land only on a worker thread removes the files too.
TEST(RemoveOnSignal, ASignalOnAnotherThreadRemovesTheFiles) {
    CScratchDir dir;
    const std::string a = Database(dir, "a.mdb");
    const int nStatus = InChild([&] {
        CRemoveOnSignal::Register(a);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int nSignal : kHandled)
            sigaddset(&blocked, nSignal);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr); // the worker inherits none of it
        std::thread worker([&] {
            pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
            for (;;)
                ::pause();
        });
        ::kill(::getpid(), SIGTERM);
        worker.join();
        return 1;
    });
    EXPECT_TRUE(EndedBy(nStatus, SIGTERM)) << nStatus;
    EXPECT_EQ(FilesLeft(a), 0);
}

// The table is full at kMaxPaths; a freed slot is taken again; a path too
// long for a slot is refused.
TEST(RemoveOnSignal, RegistrationIsRefusedWhenItCannotBeKept) {
    const int nStatus = InChild([] {
        std::vector<std::string> paths;
        for (int i = 0; i < CRemoveOnSignal::kMaxPaths; ++i) {
            paths.push_back("/nonexistent/kn" + std::to_string(i) + ".mdb");
            if (!CRemoveOnSignal::Register(paths.back()))
                return 1;
        }
        if (CRemoveOnSignal::Register("/nonexistent/one-more.mdb"))
            return 2;
        CRemoveOnSignal::Unregister(paths[5]);
        if (!CRemoveOnSignal::Register(paths[5]))
            return 3;
        for (const std::string& path : paths)
            CRemoveOnSignal::Unregister(path);
        if (CRemoveOnSignal::Register("/" + std::string(PATH_MAX, 'x')) ||
            CRemoveOnSignal::Register(""))
            return 4;
        return CRemoveOnSignal::Count();
    });
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}

} // namespace
