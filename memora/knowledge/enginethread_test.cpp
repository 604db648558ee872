// Tests of StartEngineThread: a thread carries its name (cut to what the
// kernel keeps) from the moment it is started, and the engine's queues start
// their workers under theirs.
#include "memora/knowledge/enginethread.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <latch>
#include <pthread.h>
#include <string>

#include "memora/knowledge/confirmqueue.h"
#include "memora/knowledge/fingerprintpool.h"

namespace {

// Threads of this process named strName, as `top -H` and `ps -L` show them.
int ThreadsNamed(const std::string& strName) {
    DIR* pDir = ::opendir("/proc/self/task");
    if (pDir == nullptr)
        return -1;
    int nNamed = 0;
    while (const dirent* pEntry = ::readdir(pDir)) {
        std::string strComm;
        std::ifstream comm(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
        if (pEntry->d_name[0] != '.' && std::getline(comm, strComm) && strComm == strName)
            ++nNamed;
    }
    ::closedir(pDir);
    return nNamed;
}

} // namespace

TEST(EngineThread, IsNamedOnceStarted) {
    const struct {
        const char* pszGiven;
        const char* pszShown;
    } kCases[] = {
        {kFingerprintThread, "memora-fp"},
        {"memora-15-chars", "memora-15-chars"},
        {"memora-sixteen-c", "memora-sixteen-"}, // the kernel keeps 15
    };
    for (const auto& c : kCases) {
        std::latch release(1);
        std::thread thread = StartEngineThread(c.pszGiven, [&release] { release.wait(); });
        char szName[16] = {};
        EXPECT_EQ(pthread_getname_np(thread.native_handle(), szName, sizeof szName), 0);
        EXPECT_STREQ(szName, c.pszShown) << c.pszGiven;
        release.count_down();
        thread.join();
    }
}

TEST(EngineThread, QueuesNameTheirWorkers) {
    {
        CFingerprintPool pool(3);
        EXPECT_EQ(ThreadsNamed(kFingerprintThread), 3);
    }
    {
        CConfirmQueue queue(2);
        EXPECT_EQ(ThreadsNamed(kCompareThread), 2);
    }
    EXPECT_EQ(ThreadsNamed(kFingerprintThread) + ThreadsNamed(kCompareThread), 0);
}
