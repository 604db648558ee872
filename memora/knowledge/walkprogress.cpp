// CWalkProgress: counting, the rate limit and the text of the line.
#include "memora/knowledge/walkprogress.h"

#include <cstdio>

namespace {

const double kMinimumRateSeconds = 0.1; // no rate before this much time has passed
const double kBytesPerMegabyte = 1e6;

// 1234567 as "1,234,567".
std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // digits.size() - i counts the digits still to come, this one included: 1234567 gets its
        // commas at i = 1 (six left) and i = 4 (three left). i > 0 keeps 123456 from starting with
        // one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string Megabytes(uint64_t nBytes) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.1f", double(nBytes) / kBytesPerMegabyte);
    return sz;
}

// 65 seconds as "1:05", 3723 as "1:02:03".
std::string Duration(uint64_t nSeconds) {
    char sz[48];
    // 3723 gives 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3.
    const uint64_t nHours = nSeconds / 3600, nMinutes = nSeconds / 60 % 60, nRest = nSeconds % 60;
    if (nHours > 0)
        std::snprintf(sz, sizeof sz, "%llu:%02llu:%02llu", static_cast<unsigned long long>(nHours),
                      static_cast<unsigned long long>(nMinutes),
                      static_cast<unsigned long long>(nRest));
    else
        std::snprintf(sz, sizeof sz, "%llu:%02llu", static_cast<unsigned long long>(nMinutes),
                      static_cast<unsigned long long>(nRest));
    return sz;
}

} // namespace

// Last shown is set a full second back, more than the 0.1 s Due asks for, so a line is due at
// dStart itself.
CWalkProgress::CWalkProgress(double dStart)
    : m_dStart(dStart), m_dLastShown(dStart - 1.0), m_nFiles(0), m_nBytes(0), m_bTotals(false),
      m_nAllFiles(0), m_nAllBytes(0) {}

void CWalkProgress::Restart(double dStart) {
    m_dStart = dStart;
    m_dLastShown = dStart - 1.0;
    m_nFiles = 0;
    m_nBytes = 0;
}

void CWalkProgress::Done(uint64_t nBytes) {
    ++m_nFiles;
    m_nBytes += nBytes;
}

void CWalkProgress::SetTotals(uint64_t nFiles, uint64_t nBytes) {
    m_bTotals = true;
    m_nAllFiles = nFiles;
    m_nAllBytes = nBytes;
}

bool CWalkProgress::Due(double dNow) {
    // A refusal leaves m_dLastShown alone, so frequent asking does not put off the next line.
    if (dNow - m_dLastShown < 1.0 / double(LinesPerSecond))
        return false;
    m_dLastShown = dNow;
    return true;
}

std::string CWalkProgress::Line(double dNow) const {
    std::string line = Grouped(m_nFiles);
    if (m_bTotals)
        line += " of " + Grouped(m_nAllFiles);
    line += " files, " + Megabytes(m_nBytes);
    if (m_bTotals)
        line += " of " + Megabytes(m_nAllBytes);
    line += " MB";
    const double dSeconds = dNow - m_dStart;
    // The minimum also keeps the divisor above zero. Rates are cut to whole files and bytes: 7
    // files in 2 s show as 3 files/s.
    if (dSeconds >= kMinimumRateSeconds)
        line += ", " + Grouped(uint64_t(double(m_nFiles) / dSeconds)) + " files/s, " +
                Megabytes(uint64_t(double(m_nBytes) / dSeconds)) + " MB/s";
    const double dLeft = SecondsLeft(dSeconds);
    // Adding 0.5 rounds to the nearest second: 14.8 becomes 15.3, shown as 0:15.
    if (dLeft >= 0.0)
        line += ", " + Duration(uint64_t(dLeft + 0.5)) + " left";
    return line;
}

// By the bytes where both the rate and the rest have any, else by the files.
double CWalkProgress::SecondsLeft(double dSeconds) const {
    // Both file checks protect the last line: no division by zero, and no unsigned wrap in
    // m_nAllFiles - m_nFiles.
    if (!m_bTotals || dSeconds < kMinimumRateSeconds || m_nFiles == 0 || m_nFiles >= m_nAllFiles)
        return -1.0;
    // Bytes done may reach or pass the total while files remain; the comparison keeps that
    // difference from wrapping.
    if (m_nBytes > 0 && m_nAllBytes > m_nBytes)
        return double(m_nAllBytes - m_nBytes) * dSeconds / double(m_nBytes);
    // 100,000 of 200,000 files in 5 s leave 100,000 * 5 / 100,000 = 5 s.
    return double(m_nAllFiles - m_nFiles) * dSeconds / double(m_nFiles);
}
