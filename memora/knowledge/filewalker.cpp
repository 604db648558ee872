// CFileWalker, CPatternWalker and CListWalker: the walk skeleton and the two
// kinds of walk. One CFileFind per recursion level, no list of entries.
#include "memora/knowledge/filewalker.h"

CFileWalker::CFileWalker() : m_nStop(1), m_nFiles(0), m_pFileLabel(nullptr) {}

CFileWalker::~CFileWalker() = default;

void CFileWalker::Run() {
    struct CRunning {
        CRunning() { ++s_nRunning; }
        ~CRunning() { --s_nRunning; }
    } running;
    m_nStop = 0;
    m_nFiles = 0;
    Begin();
    Walk();
    End();
}

void CFileWalker::Stop() {
    m_nStop = 1;
}

bool CFileWalker::OnDirectory(const CFileFind&) {
    return true;
}

bool CFileWalker::OnFile(const CFileFind& find) {
    ++m_nFiles;
    if (m_pFileLabel != nullptr)
        m_pFileLabel->SetText(find.GetFilePath());
    return true;
}

int32_t CFileWalker::IsStopped() const {
    return m_nStop;
}

void CFileWalker::Idle() {
    CWalkerHost* host = CWalkerHost::Current();
    if (host != nullptr && !host->DeliverPending())
        Stop();
}

void CFileWalker::Begin() {}

void CFileWalker::End() {}

void CFileWalker::Walk() {}

CPatternWalker::CPatternWalker(const std::string& pattern) : m_strPattern(pattern) {}

void CPatternWalker::Walk() {
    if (m_strPattern.empty() || IsStopped())
        return;
    CFileFind find;
    if (!WalkFiles(find))
        return;
    WalkSubdirectories(find);
}

// The files of the pattern's directory that match the mask. False when
// OnFile ended the walk.
bool CPatternWalker::WalkFiles(CFileFind& find) {
    if (!find.FindFile(m_strPattern))
        return true;
    bool more = true;
    while (more && !IsStopped()) {
        Idle();
        if (IsStopped()) // a Cancel delivered by Idle ends the walk here
            break;
        more = find.FindNextFile();
        if (find.IsDots() || find.IsDirectory() || find.IsHeldOpen())
            continue;
        if (!OnFile(find)) {
            Stop();
            return false;
        }
    }
    return true;
}

// Every subdirectory of the pattern's directory, entered with the same mask.
void CPatternWalker::WalkSubdirectories(CFileFind& find) {
    std::size_t slash = m_strPattern.rfind('/');
    std::string mask = m_strPattern.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string subPattern =
        (slash == std::string::npos ? std::string() : m_strPattern.substr(0, slash + 1)) + "*.*";
    if (!find.FindFile(subPattern))
        return;
    bool more = true;
    while (more && !IsStopped()) {
        Idle();
        if (IsStopped())
            break;
        more = find.FindNextFile();
        if (!find.IsDirectory() || find.IsDots())
            continue;
        bool descend = OnDirectory(find);
        if (IsStopped())
            break;
        if (!descend)
            continue;
        std::string saved = m_strPattern;
        m_strPattern = find.GetFilePath() + "/" + mask;
        Walk();
        m_strPattern = saved;
    }
}

CListWalker::CListWalker() = default;

void CListWalker::Walk() {
    if (IsStopped())
        return;
    for (const std::string& path : m_paths) {
        if (IsStopped())
            break;
        CFileFind find;
        if (find.FindFile(path)) {
            find.FindNextFile();
            if (!find.IsDots() && !find.IsDirectory() && !find.IsHeldOpen() && !OnFile(find)) {
                Stop();
                return;
            }
        }
        Idle();
    }
}
