// A walker host for tests: counts the pumps, runs a test action in each,
// can report a quit request, and records the status texts and what the
// walks could not read. Installed for its lifetime. UnreadableKind sorts
// the reasons as a front end would.
#pragma once

#include <functional>
#include <string>
#include <utility>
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
    void ReportUnreadable(const std::string& path, const CStatus& reason) override {
        unreadable.push_back({path, reason.GetErrno()});
    }

    int pumps = 0;
    bool quit = false;
    std::function<void()> onPump;
    std::vector<std::string> status;
    std::vector<std::pair<std::string, int>> unreadable; // path, errno value

private:
    CWalkerHost* m_pPrevious;
};

// What a front end makes of the reason a path was passed over, by its code:
// "gone" (look elsewhere), "denied" (ask for rights) or "other".
inline const char* UnreadableKind(const CStatus& reason) {
    switch (reason.GetCode()) {
    case CStatus::Code::NotFound:
        return "gone";
    case CStatus::Code::NoAccess:
        return "denied";
    default:
        return "other";
    }
}
