// memora's main frame: menus 128 and 129, accelerator table 128, tool bar
// 128 and the status bar with its message pane and lock indicators, built
// from the resource tables (resources.h) on the routing frame (mdiframe.h).
#pragma once

#include "memora/framework/mdiframe.h"

#include <array>

class QLabel;

class CMainFrame : public CMDIFrameWnd {
public:
    CMainFrame();
    ~CMainFrame() override;

    // Builds the frame from resource nIDResource: menus, keys, bars and
    // title. False when a part could not be made.
    bool LoadFrame(unsigned nIDResource);

    QToolBar* GetToolBar() const { return m_pToolBar; }
    QStatusBar* GetStatusBar() const { return m_pStatusBar; }

private:
    bool CreateMenus();
    bool CreateAccelerators(unsigned nIDResource);
    bool CreateToolBar(unsigned nIDResource);
    bool CreateStatusBar();
    void UpdateLockIndicators();

    std::array<QLabel*, 3> m_indicators{}; // CAP, NUM, SCRL
};
