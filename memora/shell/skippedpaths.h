// CSkippedPaths: what a walk passed over. While it lives it is the installed
// walker host: it gathers each folder and file the walks could not read,
// once per path, in walk order, with the reason, and hands pumping and the
// status text on to the host installed before it (a CQtWalkerHost of its own
// when there was none). The desktop's add and check walks and both
// comparisons gather through one, so that a result that left something out
// says so: its document marks the header, and Report names every path.
#pragma once

#include "memora/knowledge/walkerhost.h"
#include "memora/shell/qtwalkerhost.h"

#include <QString>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class CSkippedPaths : public CWalkerHost {
public:
    struct CSkipped {
        std::string path; // as the file system gave it
        CStatus reason;   // the failure of the errno value that kept it out
    };

    CSkippedPaths();           // installs itself
    ~CSkippedPaths() override; // puts back the host installed before
    CSkippedPaths(const CSkippedPaths&) = delete;
    CSkippedPaths& operator=(const CSkippedPaths&) = delete;

    bool DeliverPending() override;
    void ShowStatusText(const std::string& text) override;
    // Keeps path with its reason unless it was told before.
    void ReportUnreadable(const std::string& path, const CStatus& reason) override;

    const std::vector<CSkipped>& GetSkipped() const { return m_skipped; }

    // One message box: the count, then each path with its reason (inline
    // when they are few, else as the box's detail text). Nothing when no
    // path was passed over.
    void Report() const;
    // Its texts: the prompt, and the list, one path a line.
    QString Summary() const;
    QString List() const;

    // Why the file at path gave no fingerprint, as the failure of an errno
    // value (EFBIG for 2 GiB or more, EIO when it opens but a read failed);
    // Ok when nothing was passed over: the file is empty or one of an open
    // database's own, which are never read.
    static CStatus WhyNotRead(const std::string& path);
    // Tells the installed host of path when WhyNotRead names a reason.
    static void TellIfNotRead(const std::string& path);

    static constexpr size_t kListedInline = 10; // more paths go to the detail text

private:
    std::optional<CQtWalkerHost> m_ownHost; // when no host was installed before
    CWalkerHost* m_pPrevious;               // the host installed before this one
    std::vector<CSkipped> m_skipped;        // in walk order
    std::unordered_set<std::string> m_told; // the paths kept so far
};
