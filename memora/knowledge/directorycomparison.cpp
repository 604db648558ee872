// The two walks of a directory comparison, in order, and their pairs.
#include "memora/knowledge/directorycomparison.h"

#include <memory>

CDirectoryComparison::CDirectoryComparison(const std::string& strDatabase,
                                           const std::string& strFirst,
                                           const std::string& strSecond)
    : m_load(strDatabase, strFirst), m_compare(strDatabase, strSecond), m_strFirst(strFirst),
      m_strSecond(strSecond), m_bStopped(false), m_bDatabaseKept(true) {
    m_load.SetMode(CCompareWalker::LoadMode);
    m_compare.SetMode(CCompareWalker::CompareMode);
    SetStatusText(Loading, "Loading files, please wait ...");
    SetStatusText(Comparing, "Comparing files, please wait ...");
}

void CDirectoryComparison::SetStatusText(Phase phase, const std::string& strText) {
    (phase == Loading ? m_load : m_compare).SetStatusPrefix(strText);
}

void CDirectoryComparison::SetDatabaseKept(bool bKept) {
    m_bDatabaseKept = bKept;
    m_load.SetDatabaseKept(bKept);
    m_compare.SetDatabaseKept(bKept);
}

void CDirectoryComparison::Run(const WalkRunner& run) {
    m_bStopped = false;
    // What the load walk learns, for the compare walk, during this run only.
    struct CLinked {
        CLinked(CCompareWalker& load, CCompareWalker& compare, bool bLink, bool bPutOff)
            : m_load(load), m_compare(compare) {
            if (!bLink)
                return;
            m_pLoaded = std::make_unique<CLoadedFiles>();
            m_load.SetLoadedFiles(m_pLoaded.get(), bPutOff);
            m_compare.SetLoadedFiles(m_pLoaded.get());
        }
        ~CLinked() {
            m_load.SetLoadedFiles(nullptr);
            m_compare.SetLoadedFiles(nullptr);
        }
        CCompareWalker& m_load;
        CCompareWalker& m_compare;
        std::unique_ptr<CLoadedFiles> m_pLoaded;
    } linked(m_load, m_compare, m_strFirst == m_strSecond || !m_bDatabaseKept, !m_bDatabaseKept);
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
