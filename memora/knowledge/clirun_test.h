// Runs the built memora-cli from the engine tests: a forked child becomes
// the program, its standard output and error going to files of a scratch
// folder; options give it another working directory, the unprivileged
// user, descriptors for standard output and error, or SIGPIPE ignored. A test whose
// child sets up its own descriptors calls ExecCli. It judges nothing the
// program printed; the tests read the files.
#pragma once

#include "memora/knowledge/scratchdir_test.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

const uid_t kNobody = 65534;    // the unprivileged user of the tests that need one
const int kCliNotStarted = 126; // the child could not change directory or user
const int kCliNotFound = 127;   // the child could not become memora-cli

// In a forked child: becomes the memora-cli at pszProgram with the
// arguments, or ends with kCliNotFound.
[[noreturn]] inline void ExecCli(const std::vector<std::string>& args,
                                 const char* pszProgram = MEMORA_CLI_PATH) {
    std::vector<char*> argv = {const_cast<char*>(pszProgram)};
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    ::execv(pszProgram, argv.data());
    std::_Exit(kCliNotFound);
}

// A copy of the built memora-cli that the unprivileged user can run: the
// build folder may lie where only its owner may enter (a checkout in a
// folder made by mktemp -d). Made once, removed when the test program ends.
class CCliForNobody {
public:
    static const char* Path() {
        static CCliForNobody copy;
        return copy.m_strProgram.c_str();
    }
    ~CCliForNobody() {
        std::error_code ec;
        std::filesystem::remove_all(m_strFolder, ec);
    }

private:
    CCliForNobody() {
        char szFolder[] = "/tmp/memora-cli-XXXXXX";
        if (::mkdtemp(szFolder) == nullptr)
            return;
        m_strFolder = szFolder;
        m_strProgram = m_strFolder + "/memora-cli";
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(m_strFolder, fs::perms(0755), ec);
        fs::copy_file(MEMORA_CLI_PATH, m_strProgram, ec);
        fs::permissions(m_strProgram, fs::perms(0755), ec);
    }
    std::string m_strFolder;  // the folder of the copy
    std::string m_strProgram; // the copy
};

// The exit code of a child that has ended, or -1 when a signal ended it.
inline int WaitForExit(pid_t nPid) {
    int nStatus = 0;
    ::waitpid(nPid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// Starts memora-cli with standard error on a new pseudo-terminal, and
// standard output there too when bStdoutToo (else into /dev/null);
// *phMaster gets the terminal's other end, which reads EIO once the child
// is gone. -1 when no terminal could be had.
inline pid_t StartOnTerminal(const std::vector<std::string>& args, bool bStdoutToo, int* phMaster) {
    int hSlave = -1;
    if (::openpty(phMaster, &hSlave, nullptr, nullptr, nullptr) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(*phMaster);
        ::dup2(bStdoutToo ? hSlave : ::open("/dev/null", O_WRONLY), 1);
        ::dup2(hSlave, 2);
        ExecCli(args);
    }
    ::close(hSlave);
    return pid;
}

// In a forked child: standard input becomes a pipe that holds strInput,
// written whole before the program starts (it must fit the pipe).
inline void FeedStandardInput(const std::string& strInput) {
    int hPipe[2];
    if (::pipe(hPipe) != 0 ||
        ::write(hPipe[1], strInput.data(), strInput.size()) != ssize_t(strInput.size()))
        std::_Exit(kCliNotStarted);
    ::close(hPipe[1]);
    ::dup2(hPipe[0], 0);
    ::close(hPipe[0]);
}

// How memora-cli runs; the defaults are the test's own.
struct CCliOptions {
    std::string strCwd;       // its working directory, empty for the test's
    bool bNobody = false;     // as the unprivileged user (when the test runs as the superuser,
                              // who reads all)
    int hOut = -1;            // its standard output, -1 for the output file
    int hErr = -1;            // its standard error, -1 for the error file
    bool bIgnorePipe = false; // SIGPIPE ignored, as after nohup
    std::string strThreads;   // MEMORA_THREADS for it, empty for the test's own
    off_t nFileLimit = 0;     // the largest file it may write (RLIMIT_FSIZE, SIGXFSZ
                              // ignored, so a write past it fails); 0 for no limit
    std::string strStdin;     // its standard input, or empty for the test's
};

// memora-cli started with the arguments, its standard output and error
// going to two files (standard output elsewhere if the options say so).
class CCliProcess {
public:
    CCliProcess(const std::string& strOut, const std::string& strErr,
                const std::vector<std::string>& args, const CCliOptions& options = {})
        : m_strOut(strOut), m_strErr(strErr) {
        std::error_code ec;
        std::filesystem::remove(m_strOut, ec); // no output of an earlier run is read back
        const bool bAsNobody = options.bNobody && ::geteuid() == 0;
        const char* pszProgram = bAsNobody ? CCliForNobody::Path() : MEMORA_CLI_PATH;
        m_nPid = ::fork();
        if (m_nPid == 0) {
            int hOut = options.hOut >= 0
                           ? options.hOut
                           : ::open(m_strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int hErr = options.hErr >= 0
                           ? options.hErr
                           : ::open(m_strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(hOut, 1);
            ::dup2(hErr, 2);
            if (!options.strStdin.empty())
                FeedStandardInput(options.strStdin);
            if (options.bIgnorePipe)
                ::signal(SIGPIPE, SIG_IGN);
            if (!options.strThreads.empty())
                ::setenv("MEMORA_THREADS", options.strThreads.c_str(), 1);
            if (options.nFileLimit > 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit = {rlim_t(options.nFileLimit), rlim_t(options.nFileLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (!options.strCwd.empty() && ::chdir(options.strCwd.c_str()) != 0)
                std::_Exit(kCliNotStarted);
            if (bAsNobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                std::_Exit(kCliNotStarted);
            ExecCli(args, pszProgram);
        }
    }
    // As above, with output files of its own in the folder, so that runs
    // can go on side by side.
    CCliProcess(const CScratchDir& dir, const std::vector<std::string>& args)
        : CCliProcess(dir.Path(".out" + std::to_string(s_nRuns)),
                      dir.Path(".err" + std::to_string(s_nRuns)), args) {
        ++s_nRuns;
    }
    // Waits for the end; the exit code.
    int Wait() { return WaitForExit(m_nPid); }
    pid_t Pid() const { return m_nPid; }
    // Waits until the process is in a write to its standard output (one
    // that a full pipe holds), as /proc shows it; false when it ended first
    // or a minute went by.
    static bool WaitUntilWritingToStdout(pid_t nPid) {
        const std::string strSyscall = "/proc/" + std::to_string(nPid) + "/syscall";
        for (int nTry = 0; nTry < kStateTries; ++nTry) {
            std::ifstream in(strSyscall);
            std::string strNumber, strFd; // "running" while it runs
            if (!in)
                return false;
            if (in >> strNumber >> strFd && strNumber == "1" && strFd == "0x1")
                return true;
            siginfo_t info{};
            if (::waitid(P_PID, id_t(nPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == nPid)
                return false; // ended, or not a child
            ::usleep(kStatePollMicros);
        }
        return false;
    }
    std::string Out() const { return CScratchDir::Read(m_strOut); }
    std::string Err() const { return CScratchDir::Read(m_strErr); }

private:
    static const int kStateTries = 60000;     // looks at /proc before giving up
    static const int kStatePollMicros = 1000; // between two looks
    static inline int s_nRuns = 0;            // numbers the output files of runs side by side
    std::string m_strOut, m_strErr;           // the files of standard output and error
    pid_t m_nPid;                             // the child
};

struct CRun {
    int nExit;          // exit code
    std::string strOut; // standard output, empty when it went to a descriptor
    std::string strErr; // standard error
};

// Runs memora-cli to its end, its output in the folder's .out and .err.
inline CRun RunCli(const CScratchDir& dir, const std::vector<std::string>& args,
                   const CCliOptions& options) {
    CCliProcess process(dir.Path(".out"), dir.Path(".err"), args, options);
    int nExit = process.Wait();
    return {nExit, process.Out(), process.Err()};
}

// The same with strCwd and bNobody as in CCliOptions.
inline CRun RunCli(const CScratchDir& dir, const std::vector<std::string>& args,
                   const std::string& strCwd = "", bool bNobody = false) {
    CCliOptions options;
    options.strCwd = strCwd;
    options.bNobody = bNobody;
    return RunCli(dir, args, options);
}

// The names of a base's records, one per line of its dump, and the lines.
inline std::pair<std::set<std::string>, int> DumpedNames(const CScratchDir& dir,
                                                         const std::string& strDb) {
    std::istringstream dump(RunCli(dir, {"dump", strDb}).strOut);
    std::set<std::string> names;
    std::string strLine;
    int nLines = 0;
    while (std::getline(dump, strLine)) {
        names.insert(strLine.substr(0, strLine.find('\t')));
        ++nLines;
    }
    return {names, nLines};
}
