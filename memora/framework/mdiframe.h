// The MDI main frame base: the one place that routes commands and decides
// what is enabled.
//
// CMDIFrameWnd is a QMainWindow around a QMdiArea. Every command (menu item,
// tool-bar button, key) is a numeric id with one QAction here; triggering it
// calls DispatchCommand, which walks active view -> its document -> active
// child frame -> this frame -> application and runs the first handler found.
// UpdateCommandStates asks the same chain for every action's enabled state
// and check mark. The frame switches between the menus of its own resource
// and those of the active window's template, lists the document windows in
// the "&Window" menu, keeps the message pane of the status bar (prompts,
// "Ready", status texts) and opens files dropped on it. It knows nothing of
// the particular menus, bars or commands of the program (mainframe.h).
#pragma once

#include "memora/framework/cmdtarget.h"

#include <QMainWindow>
#include <QString>
#include <functional>
#include <map>
#include <vector>

class CDocument;
class CMDIChildWnd;
class CView;
class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QStatusBar;
class QTimer;
class QToolBar;

class CMDIFrameWnd : public QMainWindow, public CCmdTarget {
public:
    CMDIFrameWnd();
    ~CMDIFrameWnd() override;

    QMdiArea* GetMdiArea() const { return m_pMdiArea; }
    // The current document window, its view and document; nullptr when none.
    CMDIChildWnd* MDIGetActive() const;
    CView* GetActiveView() const;
    CDocument* GetActiveDocument() const;
    // Every document window, in the order they were opened.
    std::vector<CMDIChildWnd*> GetChildFrames() const;

    // Routing. The targets in the order a command visits them.
    std::vector<CCmdTarget*> CommandRoute() const;
    // The state of nID as the route decides it (disabled when no target
    // knows it).
    CCmdUI QueryCommand(unsigned nID) const;
    // Runs nID's first handler when the command is enabled. Returns true
    // when a handler ran. An exception escaping the handler is caught here
    // and shown in a message box with its message; the program goes on.
    bool DispatchCommand(unsigned nID);
    // Sets enabled state and check mark of every command action.
    void UpdateCommandStates();

    // The action of command nID (made on first use, text from the menus).
    QAction* CommandAction(unsigned nID);
    QAction* FindCommandAction(unsigned nID) const;

    // Menus: the top-level menus of resource nIDResource. The frame shows
    // its own resource's menus while no document window is open and the
    // active window's template resource otherwise.
    void SetMenuResource(unsigned nIDResource, std::vector<QMenu*> menus);
    unsigned GetShownMenuResource() const { return m_nShownMenu; }
    // Recomputes which menus show and the frame title; called when windows
    // come, go or change activation.
    void OnUpdateFrameMenu();
    void OnUpdateFrameTitle();

    // The message pane (pane 0 of the status bar). The text stays until the
    // frame next replaces it: a menu or tool-bar prompt, or the idle text.
    void SetMessagePaneString(unsigned nID);
    void SetMessagePaneText(const QString& strText);
    QString GetMessagePaneText() const;

    // Lets files dropped from the desktop open as documents.
    void DragAcceptFiles(bool bAccept = true);

    // Window commands.
    void OnWindowNew();
    void MDICascade();
    void MDITile();
    void MDIIconArrange();
    // The window keys: Ctrl+F4, Ctrl+F6 / Ctrl+Tab, Ctrl+Shift+F6 / Ctrl+Shift+Tab.
    void MDICloseActive();
    void MDINext();
    void MDIPrevious();

    // Framework use: a document window joins the MDI area.
    void AddChildFrame(CMDIChildWnd* pFrame);

protected:
    // Bars that the show/hide commands 59392 and 59393 control; a derived
    // frame sets them when it creates its bars.
    QToolBar* m_pToolBar = nullptr;
    QStatusBar* m_pStatusBar = nullptr;
    QLabel* m_pMessagePane = nullptr;
    unsigned m_nIDResource = 0; // menus shown while no document window is open
    QString m_strTitle;         // frame title; the active document's title follows it

    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void MapFrameCommands();
    void AddWindowKeys();
    void ShowMenus(unsigned nIDResource);
    void FillWindowMenu(QMenu* pMenu);
    void ToggleBar(QWidget* pBar);
    void UpdateRecentFileMenu();
    // Runs fn; an exception escaping it is shown in a message box (false).
    bool RunGuarded(const std::function<void()>& fn);

    QMdiArea* m_pMdiArea;
    QTimer* m_pIdleTimer;
    std::map<unsigned, QAction*> m_actions;
    std::map<unsigned, std::vector<QMenu*>> m_menuResources;
    unsigned m_nShownMenu = 0;
    std::vector<QAction*> m_windowListActions; // "&Window" entries, rebuilt on show
};
