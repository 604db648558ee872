// Test fixture: a temporary host tree mapped as drive C, and a runner for
// the built dupscan binary on it.
//
// Each test gets a fresh directory. run() starts the binary in a directory
// of the tree with DUPSCAN_DRIVES mapping drive C (and more on request),
// feeds it standard input from a text, and collects its exit status,
// standard output and standard error, apart or as they reached one file.
// Header only: the finder's library takes every other source of the folder.
#pragma once

#include "dupscan/dos/hosttree_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct runresult {
    int status = -1;  // exit code, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
    std::string both; // both streams written to one file
};

class runtree : public hosttree {
protected:
    runtree() : hosttree("dupscan_finder") {}

    // root is the host directory of drive C.
    void SetUp() override {
        hosttree::SetUp();
        if (HasFatalFailure())
            return;
        _scratch = root + ".io";
        std::filesystem::create_directory(_scratch);
    }

    void TearDown() override {
        hosttree::TearDown();
        removetree(_scratch);
    }

    // Creates a file (and its directories) below root with this content.
    void file(const std::string& rel, const std::string& content) {
        std::filesystem::path p = std::filesystem::path(root) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void mkdir(const std::string& rel) {
        std::filesystem::create_directories(std::filesystem::path(root) / rel);
    }
    bool exists(const std::string& rel) const {
        return std::filesystem::exists(std::filesystem::path(root) / rel);
    }

    // Runs dupscan with args in root/cwd. drives is DUPSCAN_DRIVES, with
    // "$R" standing for root; env adds NAME=VALUE settings. merged sends
    // both streams to one file (runresult::both) instead of two.
    runresult run(const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& cwd = "", const std::string& drives = "C=$R",
                  const std::vector<std::string>& env = {}, bool merged = false) {
        runresult r;
        std::ofstream(_scratch + "/in", std::ios::binary) << input;
        r.status = spawn(args, cwd, drives, env, merged);
        if (merged) {
            r.both = slurp(_scratch + "/both");
        } else {
            r.out = slurp(_scratch + "/out");
            r.err = slurp(_scratch + "/err");
        }
        return r;
    }

    // A running dupscan with its standard output, input and error on pipes.
    struct child {
        int pid;   // process id
        int out;   // read end of its standard output
        int in;    // write end of its standard input
        int errfd; // read end of its standard error
    };
    child start(const std::vector<std::string>& args, const std::string& cwd = "",
                const std::string& drives = "C=$R", const std::vector<std::string>& env = {}) {
        int o[2], i[2], e[2];
        EXPECT_EQ(pipe(o), 0);
        EXPECT_EQ(pipe(i), 0);
        EXPECT_EQ(pipe(e), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, i[0], 0);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        for (int fd : {o[0], o[1], i[0], i[1], e[0], e[1]})
            posix_spawn_file_actions_addclose(&fa, fd);
        child c{spawnwith(args, cwd, drives, env, &fa), o[0], i[1], e[0]};
        posix_spawn_file_actions_destroy(&fa);
        close(o[1]);
        close(i[0]);
        close(e[1]);
        return c;
    }

    static std::string readall(int fd) {
        std::string s;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                s.append(buf, size_t(n));
        return s;
    }

    // Starts the program alone in its environment but for DUPSCAN_DRIVES
    // (drive C on root), in root, with standard output on outfd and SIGPIPE
    // ignored when asked (as some callers start programs); errfd gets the
    // read end of its standard error. Its process id.
    int startwithoutput(const std::vector<std::string>& args, int outfd, bool ignorepipe,
                        int& errfd) {
        int e[2];
        EXPECT_EQ(pipe(e), 0);
        std::vector<std::string> argv = {DUPSCAN_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string drives = "DUPSCAN_DRIVES=C=" + root;
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // A group of its own: the kernel hangs up a stopped process
            // whose group is left orphaned, as the test's own group is once
            // the shell that started the tests has gone.
            setpgid(0, 0);
            if (ignorepipe)
                signal(SIGPIPE, SIG_IGN);
            dup2(outfd, 1);
            dup2(e[1], 2);
            close(e[0]);
            if (chdir(root.c_str()) != 0)
                _exit(97);
            std::vector<char*> av;
            for (auto& a : argv)
                av.push_back(a.data());
            av.push_back(nullptr);
            char* ev[] = {drives.data(), nullptr};
            execve(av[0], av.data(), ev);
            _exit(127);
        }
        close(e[1]);
        errfd = e[0];
        return pid;
    }

    static int wait(int pid) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

private:
    std::string _scratch; // the files standard input and output go through

    static std::string slurp(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    int spawn(const std::vector<std::string>& args, const std::string& cwd,
              const std::string& drives, const std::vector<std::string>& env, bool merged) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        std::string in = _scratch + "/in";
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        if (merged) {
            std::string both = _scratch + "/both";
            posix_spawn_file_actions_addopen(&fa, 1, both.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
            posix_spawn_file_actions_adddup2(&fa, 1, 2);
        } else {
            std::string out = _scratch + "/out", err = _scratch + "/err";
            posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
            posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        int pid = spawnwith(args, cwd, drives, env, &fa);
        posix_spawn_file_actions_destroy(&fa);
        return pid > 0 ? wait(pid) : -1;
    }

    int spawnwith(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& drives, const std::vector<std::string>& env,
                  posix_spawn_file_actions_t* fa) {
        std::string dir = root + (cwd.empty() ? "" : "/" + cwd);
        posix_spawn_file_actions_addchdir_np(fa, dir.c_str());
        std::vector<std::string> envs;
        for (char** p = environ; *p; ++p)
            if (std::string(*p).rfind("DUPSCAN_", 0) != 0)
                envs.push_back(*p);
        std::string d = drives;
        for (size_t at; (at = d.find("$R")) != std::string::npos;)
            d.replace(at, 2, root);
        envs.push_back("DUPSCAN_DRIVES=" + d);
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> ev, av;
        for (auto& s : envs)
            ev.push_back(s.data());
        ev.push_back(nullptr);
        std::string bin = DUPSCAN_BINARY;
        av.push_back(bin.data());
        std::vector<std::string> a = args;
        for (auto& s : a)
            av.push_back(s.data());
        av.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, bin.c_str(), fa, nullptr, av.data(), ev.data()), 0);
        return pid;
    }
};
