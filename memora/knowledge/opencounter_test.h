// COpenCounter: the test fixture that counts, while it is installed, the
// files opened through the engine's file operations (CFileOps), from any
// thread: the way tests tell a file read from a file taken on trust.
#pragma once

#include "memora/knowledge/fileops.h"

#include <map>
#include <mutex>
#include <string>

class COpenCounter {
public:
    COpenCounter() {
        s_pThis = this;
        m_ops = DefaultFileOps();
        m_ops.open = [](const char* pszPath) {
            {
                std::lock_guard<std::mutex> lock(s_pThis->m_mutex);
                ++s_pThis->m_opens[pszPath];
            }
            return DefaultFileOps().open(pszPath);
        };
        SetFileOps(&m_ops);
    }
    ~COpenCounter() {
        SetFileOps(nullptr);
        s_pThis = nullptr;
    }
    COpenCounter(const COpenCounter&) = delete;
    COpenCounter& operator=(const COpenCounter&) = delete;

    // How often strPath was opened since the start or the last Clear.
    int Opens(const std::string& strPath) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opens[strPath];
    }
    bool Opened(const std::string& strPath) { return Opens(strPath) > 0; }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opens.clear();
    }

private:
    CFileOps m_ops;
    std::mutex m_mutex;
    std::map<std::string, int> m_opens;
    static inline COpenCounter* s_pThis = nullptr;
};
