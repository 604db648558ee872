// The two walks of a directory comparison, in order, and their pairs.
#include "memora/knowledge/directorycomparison.h"

CDirectoryComparison::CDirectoryComparison(const std::string& strDatabase,
                                           const std::string& strFirst,
                                           const std::string& strSecond)
    : m_load(strDatabase, strFirst), m_compare(strDatabase, strSecond), m_strFirst(strFirst),
      m_strSecond(strSecond), m_bStopped(false) {
    m_load.SetMode(CCompareWalker::LoadMode);
    m_compare.SetMode(CCompareWalker::CompareMode);
    SetStatusText(Loading, "Loading files, please wait ...");
    SetStatusText(Comparing, "Comparing files, please wait ...");
}

void CDirectoryComparison::SetStatusText(Phase phase, const std::string& strText) {
    (phase == Loading ? m_load : m_compare).SetStatusPrefix(strText);
}

void CDirectoryComparison::Run(const WalkRunner& run) {
    m_bStopped = false;
    const struct {
        Phase phase;
        CCompareWalker& walker;
        const std::string& strPattern;
    } walks[] = {{Loading, m_load, m_strFirst}, {Comparing, m_compare, m_strSecond}};
    for (const auto& walk : walks) {
        if (m_bStopped)
            return;
        if (run)
            run(walk.phase, walk.walker, walk.strPattern);
        else
            walk.walker.Run();
    }
}

void CDirectoryComparison::Stop() {
    m_bStopped = true;
    m_load.Stop();
    m_compare.Stop();
}

void CDirectoryComparison::ForEachPair(
    const std::function<void(const std::string&, const std::string&)>& fn) const {
    const std::vector<std::string>& pairs = m_compare.GetPairs();
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        fn(pairs[i], pairs[i + 1]);
}
