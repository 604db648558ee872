// The two seams through which a walk reaches the user interface, so that the
// walkers, the workers and memora-cli run without any toolkit:
// - CFileLabel, the text control a walk writes the current file's path into;
// - CWalkerHost, the message pump, the status bar's message pane and the
//   place where a walk tells of what it had to pass over.
// The desktop program implements both on its widgets and installs its host
// for the application's lifetime; memora-cli installs one that writes to a
// terminal; with no host installed a walk pumps nothing and shows nothing.
#pragma once

#include "memora/knowledge/status.h"

#include <cstdint>
#include <string>

class CFileLabel {
public:
    virtual ~CFileLabel() = default;

    // Replaces the shown text. Must not pump messages.
    virtual void SetText(const std::string& text) = 0;

    // Called once per file the walk hands on, with the file's length as the
    // listing gave it. Base: SetText(path).
    virtual void SetFile(const std::string& path, uint64_t length) {
        (void)length;
        SetText(path);
    }
};

class CWalkerHost {
public:
    virtual ~CWalkerHost() = default;

    // Delivers pending window messages until none is left, then returns.
    // Returns false when a request to quit the application arrived meanwhile:
    // the walk stops, and the host has arranged for the quit to take effect
    // again once control is back in the application's main loop.
    virtual bool DeliverPending() = 0;

    // Shows text in the message pane of the status bar. Nothing when the
    // application has no main window.
    virtual void ShowStatusText(const std::string& text) = 0;

    // Told of each directory a walk could not list or enter and of each
    // file it could not read, with the reason: the failure of its errno
    // value (EFBIG for a file too large to fingerprint), whose code says
    // what kind of failure it was and whose message is strerror's. The walk
    // goes on without it. Called on the walk's thread, in walk order. The
    // host shows or counts it, so that a walk that passed over anything
    // never looks complete. Base: nothing.
    virtual void ReportUnreadable(const std::string& path, const CStatus& reason);

    // The host every walk uses; null when none is installed.
    static CWalkerHost* Current();

    // Installs host (null removes it) and returns the one installed before.
    static CWalkerHost* Install(CWalkerHost* host);
};
