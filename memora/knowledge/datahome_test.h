// CDataHome: the home Trash of a test, $XDG_DATA_HOME set to a folder of
// its own for the object's lifetime and put back after.
#pragma once

#include <cstdlib>
#include <string>

class CDataHome {
public:
    explicit CDataHome(const std::string& strPath) {
        const char* pszOld = std::getenv("XDG_DATA_HOME");
        m_bHad = pszOld != nullptr;
        m_strOld = pszOld ? pszOld : "";
        ::setenv("XDG_DATA_HOME", strPath.c_str(), 1);
    }
    ~CDataHome() {
        if (m_bHad)
            ::setenv("XDG_DATA_HOME", m_strOld.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    CDataHome(const CDataHome&) = delete;
    CDataHome& operator=(const CDataHome&) = delete;

private:
    bool m_bHad;
    std::string m_strOld;
};
