// The toolkit side of the walks: CQtWalkerHost pumps the application's
// events between files and shows status texts in the main frame's status
// bar (a walk's file label is CWalkFigures).
//
// A walk's caller installs one for the walk when none is: CSkippedPaths for
// the document's walks and the comparisons, the progress dialog for a walk
// run on its own.
#pragma once

#include "memora/knowledge/walkerhost.h"

class CQtWalkerHost : public CWalkerHost {
public:
    CQtWalkerHost();           // installs itself
    ~CQtWalkerHost() override; // puts back the host installed before

    // The application's PumpMessage (false once the program was asked to
    // end); without an application object, every pending event is
    // delivered and the answer is true.
    bool DeliverPending() override;
    // CMemoraApp::ShowStatusText; nothing without the application or its
    // main window.
    void ShowStatusText(const std::string& text) override;

private:
    CWalkerHost* m_pPrevious; // the host installed before this one
};
