// A scratch directory tree for the walker tests: made fresh under $TMPDIR
// for each test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

private:
    std::string m_strRoot; // the scratch directory
};
