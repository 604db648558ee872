// The installed walker host: one per process, on the user-interface thread.
#include "memora/knowledge/walkerhost.h"

namespace {
CWalkerHost* g_pHost = nullptr;
}

CWalkerHost* CWalkerHost::Current() {
    return g_pHost;
}

CWalkerHost* CWalkerHost::Install(CWalkerHost* host) {
    CWalkerHost* previous = g_pHost;
    g_pHost = host;
    return previous;
}

void CWalkerHost::ReportUnreadable(const std::string&, const CStatus&) {}
