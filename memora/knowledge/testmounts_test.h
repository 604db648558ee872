// Mounts made by a test and undone when it ends: a bind mount and an
// overlay view of a folder. Mounting needs root (CI runs as root); a test
// whose mount the kernel refuses is skipped with the reason.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <vector>

class CTestMounts {
public:
    CTestMounts() = default;
    ~CTestMounts() {
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
    CTestMounts(const CTestMounts&) = delete;
    CTestMounts& operator=(const CTestMounts&) = delete;

    // strTarget shows strSource's tree. Empty, or why the kernel refused.
    std::string Bind(const std::string& strSource, const std::string& strTarget) {
        std::filesystem::create_directories(strTarget);
        return Mounted(::mount(strSource.c_str(), strTarget.c_str(), nullptr, MS_BIND, nullptr),
                       strTarget);
    }
    // strRoot/merged shows strRoot/lower through an overlay (upper and work
    // beside it).
    std::string Overlay(const std::string& strRoot) {
        for (const char* pszDir : {"/lower", "/upper", "/work", "/merged"})
            std::filesystem::create_directories(strRoot + pszDir);
        const std::string strOptions = "lowerdir=" + strRoot + "/lower,upperdir=" + strRoot +
                                       "/upper,workdir=" + strRoot + "/work";
        const std::string strMerged = strRoot + "/merged";
        return Mounted(::mount("overlay", strMerged.c_str(), "overlay", 0, strOptions.c_str()),
                       strMerged);
    }
    // A small tmpfs at strTarget: a file system of its own.
    std::string Tmpfs(const std::string& strTarget) {
        std::filesystem::create_directories(strTarget);
        return Mounted(::mount("tmpfs", strTarget.c_str(), "tmpfs", 0, "size=1m"), strTarget);
    }

private:
    std::string Mounted(int nResult, const std::string& strTarget) {
        if (nResult != 0)
            return "cannot mount " + strTarget + " here: " + std::strerror(errno);
        m_mounted.push_back(strTarget);
        return std::string();
    }

    std::vector<std::string> m_mounted; // undone last first
};
