// A scratch directory tree for the walker tests: made fresh under $TMPDIR
// for each test, removed with everything in it afterwards. Walks that must
// meet the rights of an ordinary user (a folder of mode 000) run in a child
// process as the unprivileged user (AsUnprivileged).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

class CTreeFixture {
public:
    CTreeFixture() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = (tmp && *tmp) ? tmp : "/tmp";
        std::string templ = base + "/walkers-XXXXXX";
        m_strRoot = mkdtemp(templ.data()) ? templ : std::string();
    }
    ~CTreeFixture() {
        if (!m_strRoot.empty())
            std::filesystem::remove_all(m_strRoot);
    }
    CTreeFixture(const CTreeFixture&) = delete;
    CTreeFixture& operator=(const CTreeFixture&) = delete;

    // The root, without a trailing '/'; Path("x/y") is a path below it.
    const std::string& Root() const { return m_strRoot; }
    std::string Path(const std::string& rel) const { return m_strRoot + "/" + rel; }

    std::string File(const std::string& rel, const std::string& content = "x") const {
        std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
        std::ofstream(Path(rel), std::ios::binary) << content;
        return Path(rel);
    }
    std::string Dir(const std::string& rel) const {
        std::filesystem::create_directories(Path(rel));
        return Path(rel);
    }
    std::string Link(const std::string& target, const std::string& rel) const {
        std::filesystem::create_symlink(target, Path(rel));
        return Path(rel);
    }

    // Runs fn in a child process, as the unprivileged user when the test
    // runs as the superuser (who reads any folder), and gives back the text
    // fn returned; "(the child failed)" when it did not end normally.
    static std::string AsUnprivileged(const std::function<std::string()>& fn) {
        int hPipe[2];
        if (::pipe(hPipe) != 0)
            return "(no pipe)";
        const pid_t nPid = ::fork();
        if (nPid == 0) {
            ::close(hPipe[0]);
            if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                std::_Exit(1);
            const std::string strText = fn();
            const bool bWritten =
                ::write(hPipe[1], strText.data(), strText.size()) == ssize_t(strText.size());
            std::_Exit(bWritten ? 0 : 1);
        }
        ::close(hPipe[1]);
        std::string strText;
        char buffer[4096];
        for (ssize_t nRead; (nRead = ::read(hPipe[0], buffer, sizeof buffer)) > 0;)
            strText.append(buffer, std::size_t(nRead));
        ::close(hPipe[0]);
        int nStatus = 0;
        const bool bEnded = nPid > 0 && ::waitpid(nPid, &nStatus, 0) == nPid &&
                            WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
        return bEnded ? strText : "(the child failed)";
    }

    static constexpr uid_t kNobody = 65534; // the unprivileged user and group

private:
    std::string m_strRoot; // the scratch directory
};
