// A walker host for tests: counts the pumps, runs a test action in each,
// can report a quit request, and records the status texts. Installed for
// its lifetime.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "memora/knowledge/walkerhost.h"

class CFakeHost : public CWalkerHost {
public:
    CFakeHost() : m_pPrevious(Install(this)) {}
    ~CFakeHost() override { Install(m_pPrevious); }
    bool DeliverPending() override {
        ++pumps;
        if (onPump)
            onPump();
        return !quit;
    }
    void ShowStatusText(const std::string& text) override { status.push_back(text); }

    int pumps = 0;
    bool quit = false;
    std::function<void()> onPump;
    std::vector<std::string> status;

private:
    CWalkerHost* m_pPrevious;
};
