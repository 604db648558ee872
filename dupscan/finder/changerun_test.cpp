// Deletions while another process changes the tree, and deletions whose
// record cannot be written.
//
// A pair found by content loses a file only while both paths still name
// the very files that were read, unchanged. The first cases change the
// tree from a second process at the moment the program reads a file of
// the pair (a hook in the host table starts the change and waits for it);
// the rounds change it at random while a run of the built program holds
// the file open (seen in /proc/PID/fd). The output cases end the output
// under a deleting run: a full device, a reader gone, a signal.
#include "dupscan/finder/runtree_test.h"

#include "dupscan/dos/dos.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/finder/compare.h"
#include "dupscan/finder/finder.h"

#include <climits>
#include <csignal>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// The change a second process makes, and the host file whose first read
// lets it happen.
std::function<void()> change;
std::string watched;
bool changed = false;

// The host path an open descriptor names.
std::string pathof(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, size_t(n));
}

// Runs the change in a child process and waits for it to end.
void changeelsewhere() {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        change();
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
}

ssize_t changingread(int fd, void* buf, size_t n) {
    if (!changed && pathof(fd) == watched) {
        changed = true;
        changeelsewhere();
    }
    return ::read(fd, buf, n);
}

const std::string same(65536, 'x');          // the pair's content
const std::string other(65536, 'o');         // another of its length
const std::string grown = same + "++++++++"; // the pair's, 8 bytes more

// Writes a file beside path and renames it over path: another file under
// the same name, as an editor or a download saves it.
void replace(const std::string& path, const std::string& with) {
    std::ofstream(path + ".new", std::ios::binary) << with;
    fs::rename(path + ".new", path);
}

void append(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::app) << "++++++++";
}

class changerun : public runtree {
protected:
    void pair() {
        file("A/x.bin", same);
        file("B/x.bin", same);
    }

    std::string content(const std::string& rel) {
        std::ifstream f(root + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // The program in this process, on the tree as drive C, with the change
    // made when the host file watch is first read.
    runresult runchanging(const std::vector<std::string>& args, const std::string& watch) {
        std::string cwd = fs::current_path().string();
        setenv("DUPSCAN_DRIVES", ("C=" + root).c_str(), 1);
        fs::current_path(root);
        dos::reset();
        kill1 = kill2 = 0;
        equalfiles_reset();
        watched = root + "/" + watch;
        changed = false;
        dos::host().read = changingread;
        std::vector<std::string> a = {"dupscan"};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        runresult r;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        r.status = runfinder(int(a.size()), argv.data());
        std::fflush(stdout);
        r.out = ::testing::internal::GetCapturedStdout();
        r.err = ::testing::internal::GetCapturedStderr();
        equalfiles_reset();
        dos::host_reset();
        fs::current_path(cwd);
        unsetenv("DUPSCAN_DRIVES");
        dos::reset();
        EXPECT_TRUE(changed) << "the watched file was never read: " << watch;
        return r;
    }
};

const char* const PAIR = "equal: C:\\A\\x.bin C:\\B\\x.bin\n";

// Each change lands while the file it names is read; the file that would
// be deleted stays whenever what it rested on changed, and the content
// that nothing else holds is never lost.
TEST_F(changerun, ChangeDuringTheComparison) {
    const struct {
        const char* what;
        const char* opt;
        const char* watch;
        std::function<void(const std::string& dir)> change; // dir: the tree's root
        std::string out, err;
        std::string a, b; // contents left, "-" none, "/" a directory
    } cases[] = {
        {"nothing changes", "/Kill2", "B/x.bin", [](auto&) {},
         std::string(PAIR) + "C:\\B\\x.bin killed.\n", "", same, "-"},
        {"B renamed over", "/Kill2", "B/x.bin", [](auto& d) { replace(d + "/B/x.bin", other); },
         PAIR, "C:\\B\\x.bin: not deleted, it changed during the comparison\n", same, other},
        {"B renamed over, Kill1", "/Kill1", "B/x.bin",
         [](auto& d) { replace(d + "/B/x.bin", other); }, PAIR,
         "C:\\A\\x.bin: not deleted, C:\\B\\x.bin changed during the comparison\n", same, other},
        {"B deleted, Kill1", "/Kill1", "B/x.bin", [](auto& d) { fs::remove(d + "/B/x.bin"); }, PAIR,
         "C:\\A\\x.bin: not deleted, C:\\B\\x.bin changed during the comparison\n", same, "-"},
        {"B grows", "/Kill2", "B/x.bin", [](auto& d) { append(d + "/B/x.bin"); }, "", "", same,
         grown},
        {"A grows", "/Kill1", "A/x.bin", [](auto& d) { append(d + "/A/x.bin"); }, "", "", grown,
         same},
        {"B cut", "/Kill2", "B/x.bin", [](auto& d) { fs::resize_file(d + "/B/x.bin", 100); }, "",
         "", same, std::string(100, 'x')},
        {"A becomes a directory", "/Kill2", "A/x.bin",
         [](auto& d) {
             fs::remove(d + "/A/x.bin");
             fs::create_directory(d + "/A/x.bin");
         },
         PAIR, "C:\\B\\x.bin: not deleted, C:\\A\\x.bin changed during the comparison\n", "/",
         same},
        {"A renamed over", "/Kill2", "A/x.bin", [](auto& d) { replace(d + "/A/x.bin", other); },
         PAIR, "C:\\B\\x.bin: not deleted, C:\\A\\x.bin changed during the comparison\n", other,
         same},
    };
    for (auto& c : cases) {
        pair();
        ::change = [this, &c] { c.change(root); };
        runresult r = runchanging({"/S", c.opt, "C:\\A", "C:\\B"}, c.watch);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        for (auto [rel, want] : {std::pair{"A/x.bin", c.a}, std::pair{"B/x.bin", c.b}}) {
            if (want == "-")
                EXPECT_FALSE(exists(rel)) << c.what << ": " << rel;
            else if (want == "/")
                EXPECT_TRUE(fs::is_directory(root + "/" + rel)) << c.what << ": " << rel;
            else
                EXPECT_TRUE(content(rel) == want) << c.what << ": " << rel;
        }
        fs::remove_all(root + "/A");
        fs::remove_all(root + "/B");
    }
}

// A deletion the host refuses after the check: the system's reason, no
// "killed." line, and the run goes on.
TEST_F(changerun, DeletionTheHostRefuses) {
    pair();
    ::change = [] {};
    dos::host().unlink = [](const char*) {
        errno = EBUSY;
        return -1;
    };
    runresult r = runchanging({"/S", "/Kill2", "C:\\A", "C:\\B"}, "B/x.bin");
    EXPECT_EQ(r.out, PAIR);
    EXPECT_EQ(r.err, "C:\\B\\x.bin: Device or resource busy\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(content("B/x.bin") == same);
}

// A tree of many pairs for runs that delete for a while: A/fN and B/fN
// alike, each pair of a content of its own.
class killrun : public runtree {
protected:
    std::string content(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    static constexpr int PAIRS = 2000;

    void pairs() {
        for (int k = 0; k < PAIRS; ++k) {
            std::string name = "f" + std::to_string(10000 + k);
            file("A/" + name, name);
            file("B/" + name, name);
        }
    }

    int left(const std::string& dir) {
        int n = 0;
        for (auto& e : fs::directory_iterator(root + "/" + dir)) {
            (void)e;
            ++n;
        }
        return n;
    }

    // The process has ended (it is left to be waited for).
    static bool ended(pid_t pid) {
        siginfo_t info = {};
        return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    }

    // Waits until the process reads the host file path, and stops it
    // there: true when it is stopped with the file open and not read to
    // its end (so it has yet to compare the last of it, and to decide on
    // any deletion); false when it went past or ended.
    static bool stopreading(pid_t pid, const std::string& path) {
        std::string proc = "/proc/" + std::to_string(pid);
        while (!ended(pid)) {
            std::error_code ec;
            for (auto& e : fs::directory_iterator(proc + "/fd", ec)) {
                if (fs::read_symlink(e.path(), ec) != path)
                    continue;
                kill(pid, SIGSTOP);
                siginfo_t info = {};
                waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
                if (info.si_code != CLD_STOPPED)
                    return false;
                waitid(P_PID, id_t(pid), &info, WSTOPPED); // take the stop
                std::ifstream fdinfo(proc + "/fdinfo/" + e.path().filename().string());
                std::string key;
                long long pos = -1;
                fdinfo >> key >> pos;
                if (key == "pos:" && pos >= 0 && pos < (long long)fs::file_size(path, ec))
                    return true;
                kill(pid, SIGCONT);
                return false;
            }
        }
        return false;
    }

    // Starts a /Kill2 run (or the kill option given) over the pairs with
    // standard output on outfd and standard error on a pipe (errfd gets
    // its read end).
    pid_t startkill(int outfd, bool ignorepipe, int& errfd, const char* kill = "/Kill2") {
        return startwithoutput({"/S", kill, "C:\\A", "C:\\B"}, outfd, ignorepipe, errfd);
    }
};

// Output that cannot be written stops the deletions before the first one:
// no file goes unrecorded, and the run names the cause.
TEST_F(killrun, DeletionsStopAtTheFirstLineThatCannotBeWritten) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const struct {
        int fd;
        bool ignorepipe;
        std::string reason;
    } cases[] = {
        {full, false, "No space left on device"},
        {p[1], true, "Broken pipe"},
    };
    pairs();
    for (auto& c : cases) {
        int errfd;
        pid_t pid = startkill(c.fd, c.ignorepipe, errfd);
        std::string err = readall(errfd);
        close(errfd);
        EXPECT_EQ(wait(pid), 1) << c.reason;
        EXPECT_EQ(err, "dupscan: cannot write the output: " + c.reason + "\n");
        EXPECT_EQ(left("B"), PAIRS) << c.reason;
    }
    close(full);
    close(p[1]);
}

// A run ended by SIGTERM midway: every file it deleted has its line, and
// the last line is whole, on a file and on a pipe.
TEST_F(killrun, SignalMidwayLeavesEveryDeletionOnRecord) {
    for (bool topipe : {false, true}) {
        pairs();
        std::string outpath = root + ".out";
        int p[2] = {-1, -1};
        int outfd = -1;
        if (topipe) {
            ASSERT_EQ(pipe(p), 0);
            outfd = p[1];
        } else {
            outfd = ::open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        int errfd;
        pid_t pid = startkill(outfd, false, errfd);
        close(outfd);
        // Midway: once a tenth of the pairs are gone.
        std::string out;
        if (topipe) {
            char buf[4096];
            ssize_t n;
            bool sent = false;
            while ((n = read(p[0], buf, sizeof buf)) > 0) {
                out.append(buf, size_t(n));
                if (!sent && left("B") < PAIRS * 9 / 10) {
                    kill(pid, SIGTERM);
                    sent = true;
                }
            }
            close(p[0]);
        } else {
            while (left("B") >= PAIRS * 9 / 10 && !ended(pid)) {
            }
            kill(pid, SIGTERM);
        }
        readall(errfd);
        close(errfd);
        EXPECT_EQ(wait(pid), 128 + SIGTERM) << topipe;
        if (!topipe) {
            std::ifstream f(outpath, std::ios::binary);
            out.assign(std::istreambuf_iterator<char>(f), {});
            fs::remove(outpath);
        }
        ASSERT_FALSE(out.empty()) << topipe;
        EXPECT_EQ(out.back(), '\n') << topipe;
        std::set<std::string> killed;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 8 && line.compare(line.size() - 8, 8, " killed.") == 0)
                killed.insert(line.substr(5, line.size() - 13)); // after "C:\B\"
        EXPECT_EQ(int(killed.size()), PAIRS - left("B")) << topipe;
        for (auto& name : killed)
            EXPECT_FALSE(exists("B/" + name)) << name;
        fs::remove_all(root + "/A");
        fs::remove_all(root + "/B");
    }
}

// Rounds of /Kill1 and /Kill2 runs, each with one change at random (a file grown,
// cut, renamed over, deleted, or turned into a directory) made by another
// process while the run is stopped in the middle of reading that file:
// afterwards every content the tree held, and the one the change wrote,
// is still in some file. A round whose run went past the file first makes
// no change and checks the same.
TEST_F(killrun, RandomChangesLoseNoContent) {
    constexpr int ROUNDS = 100, FILES = 4;
    constexpr size_t LENGTH = 1 << 20; // long enough to be met while read
    std::mt19937 random(25);
    auto contentof = [](int k) { return std::string(LENGTH + size_t(k), char('a' + k)); };
    int changes = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int k = 0; k < FILES; ++k) {
            file("A/f" + std::to_string(k), contentof(k));
            file("B/f" + std::to_string(k), contentof(k));
        }
        const std::string target =
            root + (random() % 2 ? "/A/f" : "/B/f") + std::to_string(random() % FILES);
        const unsigned what = random() % 5;
        std::string written; // the content the change leaves, if any
        const char* option = round % 2 ? "/Kill1" : "/Kill2";
        int devnull = ::open("/dev/null", O_WRONLY), errfd;
        pid_t pid = startkill(devnull, false, errfd, option);
        close(devnull);
        if (stopreading(pid, target)) {
            ++changes;
            std::fflush(nullptr);
            pid_t changer = fork();
            if (changer == 0) {
                std::error_code ec;
                switch (what) {
                case 0:
                    append(target);
                    break;
                case 1:
                    fs::resize_file(target, 1000, ec);
                    break;
                case 2:
                    replace(target, "new content of " + target);
                    break;
                case 3:
                    fs::remove(target, ec);
                    break;
                default:
                    fs::remove(target, ec);
                    fs::create_directory(target, ec);
                }
                _exit(0);
            }
            wait(changer);
            if (fs::is_regular_file(target))
                written = content(target);
            kill(pid, SIGCONT);
        }
        std::string err = readall(errfd);
        close(errfd);
        ASSERT_EQ(wait(pid), 0) << err;
        std::set<std::string> held;
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().filename() != "GROWPOOL.$$$")
                held.insert(content(e.path().string()));
        for (int k = 0; k < FILES; ++k)
            ASSERT_TRUE(held.count(contentof(k)))
                << "round " << round << ": content " << k << " lost; " << option << ", change "
                << what << " of " << target;
        if (!written.empty()) {
            ASSERT_TRUE(held.count(written)) << "round " << round << ": the changed " << target;
        }
        fs::remove_all(root + "/A");
        fs::remove_all(root + "/B");
    }
    std::printf("%d of %d rounds changed a file while it was read\n", changes, ROUNDS);
}

} // namespace
