// Command routing by numeric id: the handler maps of the objects that take
// commands, and the record through which a command's enabled state and check
// mark are decided.
//
// A CCmdTarget maps command ids to handlers and, optionally, to update
// handlers that decide the command's state. The frame (mdiframe.h) walks the
// chain active view -> its document -> child frame -> main frame ->
// application and asks each target in turn; this file holds no chain and
// knows no windows.
#pragma once

#include <functional>
#include <map>

// The state of one command while it is being decided. A target that knows
// the command fills it; a command that no target knows stays disabled.
class CCmdUI {
public:
    explicit CCmdUI(unsigned nID) : m_nID(nID) {}
    void Enable(bool bOn = true) { m_bEnabled = bOn; }
    void SetCheck(bool bCheck = true) { m_bChecked = bCheck; }

    unsigned m_nID;          // the command being decided
    bool m_bEnabled = false; // enabled in menus, tool bar and keys
    bool m_bChecked = false; // menu item shows a check mark
    bool m_bDecided = false; // some target of the chain knew the command
};

class CCmdTarget {
public:
    using Handler = std::function<void()>;
    using RangeHandler = std::function<void(unsigned nID)>;
    using UpdateHandler = std::function<void(CCmdUI& cmdUI)>;

    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // Runs this target's handler of nID. Returns true when it has one (the
    // command is then taken, whatever the handler did), false to let the
    // command go on to the next target. Exceptions of the handler pass on.
    virtual bool OnCmdMsg(unsigned nID);

    // Decides nID's state when this target knows the command: its update
    // handler runs when it has one, otherwise a command with a handler is
    // enabled. Sets cmdUI.m_bDecided and returns true when it decided;
    // returns false and leaves cmdUI alone otherwise.
    virtual bool OnUpdateCmdMsg(CCmdUI& cmdUI);

protected:
    void MapCommand(unsigned nID, Handler fn);
    void MapCommandRange(unsigned nFirst, unsigned nLast, RangeHandler fn);
    void MapUpdate(unsigned nID, UpdateHandler fn);
    void MapUpdateRange(unsigned nFirst, unsigned nLast, UpdateHandler fn);

private:
    struct Range {
        unsigned nLast;       // last id of the range (the map key is the first)
        RangeHandler command; // may be empty
        UpdateHandler update; // may be empty
    };
    const Range* FindRange(unsigned nID, bool bUpdate) const;

    std::map<unsigned, Handler> m_commands;
    std::map<unsigned, UpdateHandler> m_updates;
    std::multimap<unsigned, Range> m_ranges;
};
