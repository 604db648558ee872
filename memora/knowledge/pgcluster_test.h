// CPgCluster: a throwaway PostgreSQL server for the tests of the server
// knowledge base.
//
// The first test that asks for it makes a new cluster (initdb) in a fresh
// folder under $TMPDIR and starts it listening only on a Unix socket in that
// folder, with no TCP port. The server runs as an unprivileged user: as
// root (CI) it runs as "nobody", otherwise as the tester. The cluster is
// stopped and its folder removed when the test program ends, and also when
// the program dies: a small keeper process waits for the program's end and
// then ends the server and removes the folder.
//
// The role memora_test is the cluster's superuser and logs in without a
// password; every other role needs its password (scram-sha-256). Each test
// takes a database of its own (NewDatabase).
//
// Without the server programs (Debian package "postgresql") Get() is null
// and SkipReason() says why; the tests then skip.
#pragma once

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class CPgCluster {
public:
    static constexpr const char* kAdmin = "memora_test"; // the superuser, no password

    // The cluster of this test program, started on first use; null when it
    // cannot be made (SkipReason says why).
    static CPgCluster* Get() {
        static std::unique_ptr<CPgCluster> s_pCluster = Make();
        return s_pCluster && s_pCluster->m_bRunning ? s_pCluster.get() : nullptr;
    }
    static std::string& SkipReason() {
        static std::string s_strReason;
        return s_strReason;
    }

    ~CPgCluster() {
        Stop(SIGINT);
        if (m_nKeeperPipe >= 0)
            ::close(m_nKeeperPipe); // the keeper removes the folder
        if (m_nKeeper > 0)
            ::waitpid(m_nKeeper, nullptr, 0);
    }
    CPgCluster(const CPgCluster&) = delete;
    CPgCluster& operator=(const CPgCluster&) = delete;

    const std::string& SocketDir() const { return m_strDir; }

    // A new, empty database; its name.
    std::string NewDatabase() {
        std::string strName = "t" + std::to_string(++m_nDatabases);
        Execute("postgres", "CREATE DATABASE " + strName);
        return strName;
    }
    // The address of a database, as the superuser unless strUser names
    // another role; strQuery adds parameters ("schema=x").
    std::string Address(const std::string& strDb, const std::string& strQuery = "",
                        const std::string& strUser = kAdmin) const {
        std::string strAddress =
            "postgresql:///" + strDb + "?host=" + m_strDir + "&port=5432&user=" + strUser;
        return strQuery.empty() ? strAddress : strAddress + "&" + strQuery;
    }
    // libpq's key=value form for the superuser, for the tests' own queries.
    std::string Conninfo(const std::string& strDb) const {
        return "host=" + m_strDir + " port=5432 dbname=" + strDb + " user=" + kAdmin;
    }

    // Runs SQL as the superuser; its rows, columns joined with '|', or
    // "error: ..." as the only row.
    std::vector<std::string> Rows(const std::string& strDb, const std::string& strSql) const {
        std::vector<std::string> rows;
        PGconn* pConn = PQconnectdb(Conninfo(strDb).c_str());
        PGresult* pResult = PQexec(pConn, strSql.c_str());
        ExecStatusType status = PQresultStatus(pResult);
        if (status == PGRES_TUPLES_OK) {
            for (int r = 0; r < PQntuples(pResult); ++r) {
                std::string strRow;
                for (int c = 0; c < PQnfields(pResult); ++c)
                    strRow += (c ? "|" : "") + std::string(PQgetvalue(pResult, r, c));
                rows.push_back(strRow);
            }
        } else if (status != PGRES_COMMAND_OK) {
            rows.push_back(std::string("error: ") + PQerrorMessage(pConn));
        }
        PQclear(pResult);
        PQfinish(pConn);
        return rows;
    }
    void Execute(const std::string& strDb, const std::string& strSql) const {
        std::vector<std::string> rows = Rows(strDb, strSql);
        if (!rows.empty() && rows[0].rfind("error: ", 0) == 0)
            throw std::runtime_error(rows[0]);
    }

    // Ends the server: SIGINT a fast shutdown that ends every session,
    // SIGQUIT an immediate one, as in a crash.
    void Stop(int nSignal) {
        if (m_nServer <= 0)
            return;
        ::kill(m_nServer, nSignal);
        ::waitpid(m_nServer, nullptr, 0);
        m_nServer = 0;
        m_bRunning = false;
    }
    // Starts the server again on the same cluster.
    bool Start() {
        m_bRunning = StartServer();
        return m_bRunning;
    }

private:
    CPgCluster() = default;

    static std::unique_ptr<CPgCluster> Make() {
        std::unique_ptr<CPgCluster> pCluster(new CPgCluster);
        std::string strBin = FindBinDir();
        if (strBin.empty()) {
            SkipReason() = "the PostgreSQL server programs (Debian package postgresql) are not "
                           "installed: the server knowledge base tests are skipped";
            return nullptr;
        }
        pCluster->m_strBin = strBin;
        if (!pCluster->MakeFolder() || !pCluster->InitDb() || !pCluster->Start()) {
            SkipReason() = "the throwaway PostgreSQL cluster did not start: " + pCluster->Log();
            return pCluster; // the destructor cleans up; Get() stays null
        }
        return pCluster;
    }

    // The bin folder of the newest installed server, or empty.
    static std::string FindBinDir() {
        std::error_code ec;
        std::string strBest;
        int nBest = -1;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            std::string strName = entry.path().filename().string();
            int nVersion = std::atoi(strName.c_str());
            if (nVersion > nBest && std::filesystem::exists(entry.path() / "bin" / "initdb", ec)) {
                nBest = nVersion;
                strBest = (entry.path() / "bin").string();
            }
        }
        return strBest;
    }

    // The folder, owned by the user the server runs as, and the keeper that
    // removes it when this process ends.
    bool MakeFolder() {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string strBase = pszTmp && *pszTmp ? pszTmp : "/tmp";
        if (::geteuid() == 0) {
            struct passwd* pUser = ::getpwnam("nobody");
            if (!pUser)
                return false;
            m_nUid = pUser->pw_uid;
            m_nGid = pUser->pw_gid;
            if (!OthersCanEnter(strBase))
                strBase = "/tmp";
        }
        std::string strTemplate = strBase + "/pgcluster-XXXXXX";
        if (!::mkdtemp(strTemplate.data()))
            return false;
        m_strDir = strTemplate;
        if (m_nUid >= 0 && ::chown(m_strDir.c_str(), uid_t(m_nUid), gid_t(m_nGid)) != 0)
            return false;
        StartKeeper();
        return true;
    }

    static bool OthersCanEnter(const std::string& strDir) {
        std::filesystem::path path = std::filesystem::absolute(strDir);
        for (; !path.empty(); path = path.parent_path()) {
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
                return false;
            if (path == path.root_path())
                break;
        }
        return true;
    }

    void StartKeeper() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_t nPid = ::fork();
        if (nPid == 0) {
            ::setsid();
            ::dup2(fds[0], STDIN_FILENO);
            const char* pszScript =
                "cat >/dev/null; pid=$(head -n 1 \"$1/data/postmaster.pid\" 2>/dev/null);"
                " if [ -n \"$pid\" ] && kill -QUIT \"$pid\" 2>/dev/null; then"
                " i=0; while kill -0 \"$pid\" 2>/dev/null && [ $i -lt 100 ]; do"
                " sleep 0.1; i=$((i+1)); done; fi; rm -rf \"$1\"";
            ::execl("/bin/sh", "sh", "-c", pszScript, "keeper", m_strDir.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(fds[0]);
        m_nKeeper = nPid;
        m_nKeeperPipe = fds[1];
    }

    // Runs a server program as the cluster's user, its output to the log;
    // the child's pid.
    pid_t Spawn(const std::vector<std::string>& args) {
        pid_t nPid = ::fork();
        if (nPid != 0)
            return nPid;
        ::setsid();
        int hLog = ::open((m_strDir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (hLog >= 0) {
            ::dup2(hLog, STDOUT_FILENO);
            ::dup2(hLog, STDERR_FILENO);
        }
        int hNull = ::open("/dev/null", O_RDONLY);
        if (hNull >= 0)
            ::dup2(hNull, STDIN_FILENO);
        if (m_nUid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(m_nGid)) != 0 ||
                            ::setuid(uid_t(m_nUid)) != 0))
            ::_exit(126);
        std::vector<char*> argv;
        for (const std::string& strArg : args)
            argv.push_back(const_cast<char*>(strArg.c_str()));
        argv.push_back(nullptr);
        ::setenv("LC_ALL", "C", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    bool InitDb() {
        pid_t nPid = Spawn({m_strBin + "/initdb", "-D", m_strDir + "/data", "-U", kAdmin, "-A",
                            "trust", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"});
        int nStatus = 0;
        if (nPid < 0 || ::waitpid(nPid, &nStatus, 0) != nPid || !WIFEXITED(nStatus) ||
            WEXITSTATUS(nStatus) != 0)
            return false;
        std::ofstream hba(m_strDir + "/data/pg_hba.conf", std::ios::trunc);
        hba << "local all " << kAdmin << " trust\n"
            << "local all all scram-sha-256\n";
        return bool(hba);
    }

    bool StartServer() {
        m_nServer = Spawn({m_strBin + "/postgres", "-D", m_strDir + "/data", "-k", m_strDir, "-c",
                           "listen_addresses=", "-c", "port=5432", "-c", "fsync=off", "-c",
                           "full_page_writes=off", "-c", "max_connections=60"});
        if (m_nServer <= 0)
            return false;
        const std::string strPing = Conninfo("postgres");
        // The server tells of its readiness only by answering: asked until it
        // does or has ended; two minutes are only the net against a hang.
        for (int i = 0; i < 6000; ++i) {
            if (PQping(strPing.c_str()) == PQPING_OK)
                return true;
            if (::waitpid(m_nServer, nullptr, WNOHANG) == m_nServer) {
                m_nServer = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string Log() const {
        std::ifstream in(m_strDir + "/log");
        std::string strLog((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return strLog.substr(strLog.size() > 2000 ? strLog.size() - 2000 : 0);
    }

    std::string m_strBin;    // the server's bin folder
    std::string m_strDir;    // the cluster's folder, also the socket folder
    long m_nUid = -1;        // the user the server runs as, -1: this process's
    long m_nGid = -1;        // that user's group
    pid_t m_nServer = 0;     // the postmaster, 0 when stopped
    pid_t m_nKeeper = 0;     // the process that removes the folder at the end
    int m_nKeeperPipe = -1;  // its standard input: closing it starts the cleanup
    bool m_bRunning = false; // the server answers
    int m_nDatabases = 0;    // databases made so far
};

// In a test or fixture SetUp: skips the test when there is no cluster.
#define REQUIRE_PG_CLUSTER()                                                                       \
    do {                                                                                           \
        if (!CPgCluster::Get())                                                                    \
            GTEST_SKIP() << CPgCluster::SkipReason();                                              \
    } while (0)
