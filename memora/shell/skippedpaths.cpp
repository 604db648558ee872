// CSkippedPaths: gathering what the walks could not read, and the message
// that names it.
#include "memora/shell/skippedpaths.h"

#include "memora/framework/pathtext.h"
#include "memora/framework/stringtable.h"
#include "memora/framework/winapp.h"
#include "memora/shell/formattext.h"
#include "memora/shell/resource.h"

#include "memora/knowledge/heldfiles.h"

#include <QStringList>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

CSkippedPaths::CSkippedPaths() {
    if (Current() == nullptr)
        m_ownHost.emplace(); // the walks pump even before the application runs
    m_pPrevious = Install(this);
}

CSkippedPaths::~CSkippedPaths() {
    Install(m_pPrevious);
}

bool CSkippedPaths::DeliverPending() {
    return m_pPrevious->DeliverPending();
}

void CSkippedPaths::ShowStatusText(const std::string& text) {
    m_pPrevious->ShowStatusText(text);
}

void CSkippedPaths::ReportUnreadable(const std::string& path, const CStatus& reason) {
    if (m_told.insert(path).second)
        m_skipped.push_back({path, reason});
    m_pPrevious->ReportUnreadable(path, reason);
}

QString CSkippedPaths::Summary() const {
    return FormatText(AfxLoadString(IDS_SKIPPED_SUMMARY), {QString::number(m_skipped.size())});
}

QString CSkippedPaths::List() const {
    QStringList lines;
    for (const CSkipped& skipped : m_skipped)
        lines << PathDisplay(PathText(skipped.path)) + QStringLiteral(" (") +
                     QString::fromLocal8Bit(skipped.reason.GetMessage().c_str()) + QLatin1Char(')');
    return lines.join(QLatin1Char('\n'));
}

void CSkippedPaths::Report() const {
    if (m_skipped.empty())
        return;
    const bool bInline = m_skipped.size() <= kListedInline;
    AfxMessageBox(Summary(), MB_OK | MB_ICONEXCLAMATION,
                  bInline ? List() : AfxLoadString(IDS_SKIPPED_IN_DETAILS),
                  bInline ? QString() : List());
}

CStatus CSkippedPaths::WhyNotRead(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return CStatus::FromErrno(errno);
    if (st.st_size == 0 || CHeldFiles::Contains(st.st_dev, st.st_ino))
        return CStatus(); // an open database's file is never opened again: its locks would go
    if (st.st_size > std::numeric_limits<int32_t>::max())
        return CStatus::FromErrno(EFBIG);
    const int hFile = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (hFile < 0)
        return CStatus::FromErrno(errno);
    ::close(hFile);
    return CStatus::FromErrno(EIO);
}

void CSkippedPaths::TellIfNotRead(const std::string& path) {
    CWalkerHost* host = Current();
    if (host == nullptr)
        return;
    if (CStatus reason = WhyNotRead(path); !reason.IsOk())
        host->ReportUnreadable(path, reason);
}
