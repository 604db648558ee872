// Handler maps of the command targets.

#include "memora/framework/cmdtarget.h"

// Commands and state queries are resolved by id, with an exact entry tried before the ranges. A
// state query falls back on the command maps, so a command with a handler but no update handler is
// simply enabled. False means this target does not know the id and the caller may ask the next
// one.
bool CCmdTarget::OnCmdMsg(unsigned nID) {
    if (auto it = m_commands.find(nID); it != m_commands.end()) {
        it->second();
        return true;
    }
    if (const Range* range = FindRange(nID, false)) {
        range->command(nID);
        return true;
    }
    return false;
}

bool CCmdTarget::OnUpdateCmdMsg(CCmdUI& cmdUI) {
    const unsigned nID = cmdUI.m_nID;
    UpdateHandler update;
    if (auto it = m_updates.find(nID); it != m_updates.end())
        update = it->second;
    else if (const Range* range = FindRange(nID, true))
        update = range->update;
    if (update) {
        // Enabled is set beforehand, so an update handler that only sets the check mark leaves the
        // command usable.
        cmdUI.m_bEnabled = true;
        update(cmdUI);
    } else if (m_commands.count(nID) != 0 || FindRange(nID, false) != nullptr) {
        cmdUI.Enable();
    } else {
        return false;
    }
    cmdUI.m_bDecided = true;
    return true;
}

void CCmdTarget::MapCommand(unsigned nID, Handler fn) {
    m_commands[nID] = std::move(fn);
}

void CCmdTarget::MapCommandRange(unsigned nFirst, unsigned nLast, RangeHandler fn) {
    m_ranges.emplace(nFirst, Range{nLast, std::move(fn), {}});
}

void CCmdTarget::MapUpdate(unsigned nID, UpdateHandler fn) {
    m_updates[nID] = std::move(fn);
}

void CCmdTarget::MapUpdateRange(unsigned nFirst, unsigned nLast, UpdateHandler fn) {
    m_ranges.emplace(nFirst, Range{nLast, {}, std::move(fn)});
}

const CCmdTarget::Range* CCmdTarget::FindRange(unsigned nID, bool bUpdate) const {
    // Keys ascend, so the search can stop at the first range starting above nID. Where ranges
    // overlap the lowest start wins: 16 goes to 10-20 before 15-18.
    for (auto it = m_ranges.begin(); it != m_ranges.end() && it->first <= nID; ++it) {
        const Range& range = it->second;
        if (nID <= range.nLast && (bUpdate ? bool(range.update) : bool(range.command)))
            return &range;
    }
    return nullptr;
}
