// Tests of CEngineOptions: the thread count from the setting, the variable
// or the processors; the other options as installed.
#include "memora/knowledge/engineoptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets MEMORA_THREADS for the test's lifetime, or removes it (null).
class CThreadsVariable {
public:
    explicit CThreadsVariable(const char* value) {
        const char* old = std::getenv("MEMORA_THREADS");
        m_bHad = old != nullptr;
        if (m_bHad)
            m_strOld = old;
        if (value)
            setenv("MEMORA_THREADS", value, 1);
        else
            unsetenv("MEMORA_THREADS");
    }
    ~CThreadsVariable() {
        if (m_bHad)
            setenv("MEMORA_THREADS", m_strOld.c_str(), 1);
        else
            unsetenv("MEMORA_THREADS");
    }

private:
    bool m_bHad;
    std::string m_strOld;
};

} // namespace

TEST(EngineOptions, ThreadCountFromSettingVariableOrProcessors) {
    struct Case {
        const char* variable; // MEMORA_THREADS, null: unset
        int set;              // SetThreads, 0: none
        int fromVariable;     // ThreadsFromEnvironment
        int count;            // Get().nThreads; -1: the processors
    } cases[] = {
        {nullptr, 0, 0, -1},
        {"4", 0, 4, 4},
        {"1", 0, 1, 1},
        {"0", 0, 0, -1},
        {"-3", 0, 0, -1},
        {"two", 0, 0, -1},
        {"3x", 0, 0, -1},
        {"", 0, 0, -1},
        {"4", 6, 4, 6},
        {nullptr, 2, 0, 2},
        {"99999", 0, CEngineOptions::kMostThreads, CEngineOptions::kMostThreads},
        {nullptr, 99999, 0, CEngineOptions::kMostThreads},
    };
    CThreadsVariable none(nullptr);
    const int processors = CEngineOptions::Get().nThreads;
    EXPECT_GE(processors, 1);
    for (const Case& c : cases) {
        CThreadsVariable variable(c.variable);
        CEngineOptions::SetThreads(c.set);
        EXPECT_EQ(CEngineOptions::ThreadsFromEnvironment(), c.fromVariable)
            << (c.variable ? c.variable : "unset");
        EXPECT_EQ(CEngineOptions::Get().nThreads, c.count < 0 ? processors : c.count)
            << (c.variable ? c.variable : "unset") << " set " << c.set;
        CEngineOptions::SetThreads(0);
    }
}

// Options installed whole come back whole, the count resolved and bounded;
// SetThreads goes back to the defaults.
TEST(EngineOptions, InstalledOptionsComeBackUntilReplaced) {
    CEngineOptions small;
    small.nThreads = 3;
    small.nGroupAdditions = 5;
    small.nLoadBatch = 2;
    CEngineOptions::Set(small);
    EXPECT_EQ(CEngineOptions::Get().nThreads, 3);
    EXPECT_EQ(CEngineOptions::Get().nGroupAdditions, 5u);
    EXPECT_EQ(CEngineOptions::Get().nLoadBatch, 2u);
    CEngineOptions::SetThreads(2);
    EXPECT_EQ(CEngineOptions::Get().nThreads, 2);
    EXPECT_EQ(CEngineOptions::Get().nGroupAdditions, CEngineOptions().nGroupAdditions);
    CEngineOptions::SetThreads(0);
}
