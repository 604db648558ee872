// CTreeTally: a pattern walker whose files are counted and whose pumps do
// nothing, run on its own thread. Its stop flag is the tally's atomic one,
// read through IsStopped, so the owner may stop it from its own thread.
#include "memora/knowledge/treetally.h"

#include "memora/knowledge/enginethread.h"
#include "memora/knowledge/filewalker.h"

namespace {

class CCountingWalker : public CPatternWalker {
public:
    CCountingWalker(const std::string& pattern, std::atomic<uint64_t>& files,
                    std::atomic<uint64_t>& bytes, const std::atomic<bool>& stop)
        : CPatternWalker(pattern), m_files(files), m_bytes(bytes), m_stop(stop) {}

    // Walk without Run: no walk is counted as running, nothing is pumped.
    void Count() {
        m_nStop = 0;
        Walk();
    }
    bool OnFile(const CFileFind& find) override {
        m_files.fetch_add(1, std::memory_order_relaxed);
        m_bytes.fetch_add(find.GetLength(), std::memory_order_relaxed);
        return true;
    }
    int32_t IsStopped() const override { return m_stop ? 1 : CPatternWalker::IsStopped(); }
    void Idle() override {}

private:
    std::atomic<uint64_t>& m_files; // the tally's counts
    std::atomic<uint64_t>& m_bytes;
    const std::atomic<bool>& m_stop; // the tally's stop request
};

} // namespace

CTreeTally::CTreeTally(const std::string& pattern)
    : m_nFiles(0), m_nBytes(0), m_bDone(false), m_bStop(false),
      m_thread(StartEngineThread(kTallyThread, [this, pattern] { Count(pattern); })) {}

CTreeTally::~CTreeTally() {
    m_bStop = true;
    m_thread.join();
}

void CTreeTally::Count(const std::string& pattern) {
    CCountingWalker walker(pattern, m_nFiles, m_nBytes, m_bStop);
    walker.Count();
    if (!m_bStop) {
        m_bDone = true;
        m_bDone.notify_all();
    }
}
