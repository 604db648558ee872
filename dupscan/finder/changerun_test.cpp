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

} // namespace
