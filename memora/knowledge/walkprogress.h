// CWalkProgress: the figures of a long walk as one line of text: files and
// bytes done, against their totals once these are known, the rate, and the
// time left at that rate.
//
// The walk reports each file it has handled (Done); whoever counts the whole
// tree ahead reports the totals when it has them (SetTotals). Due tells
// whether a new line may be shown yet, so the line changes at most ten
// times a second however fast the files go. Times are seconds on a clock of
// the caller's choosing (a steady clock), so tests can set them. It shows
// nothing itself.
#pragma once

#include <cstdint>
#include <string>

class CWalkProgress {
public:
    enum { LinesPerSecond = 10 }; // the most lines Due allows in a second

    // The walk starts at time dStart.
    explicit CWalkProgress(double dStart);

    // The walk starts (again) at time dStart: nothing done yet, the totals
    // kept.
    void Restart(double dStart);
    // One more file of nBytes handled.
    void Done(uint64_t nBytes);
    // The whole walk holds nFiles files of nBytes bytes.
    void SetTotals(uint64_t nFiles, uint64_t nBytes);

    // True when a line may be shown at time dNow (the first always, then
    // at most LinesPerSecond a second); a true answer counts as shown.
    bool Due(double dNow);
    // "1,234 of 5,000 files, 12.3 of 45.6 MB, 456 files/s, 7.8 MB/s, 0:05
    // left", or without totals "1,234 files, 12.3 MB, 456 files/s, 7.8 MB/s".
    // The rates are taken over the time since the start (none in the first
    // tenth of a second); the time left is the rest of the bytes at the byte
    // rate (of the files when no byte is left or none done), none once the
    // files done reach the total.
    std::string Line(double dNow) const;

    uint64_t GetFiles() const { return m_nFiles; }
    uint64_t GetBytes() const { return m_nBytes; }

private:
    // Seconds left after dSeconds of walking; below 0 when not known.
    double SecondsLeft(double dSeconds) const;

    double m_dStart;      // when the walk began
    double m_dLastShown;  // when Due last said yes; below m_dStart before
    uint64_t m_nFiles;    // files handled
    uint64_t m_nBytes;    // their bytes
    bool m_bTotals;       // the totals are known
    uint64_t m_nAllFiles; // files of the whole walk
    uint64_t m_nAllBytes; // their bytes
};
