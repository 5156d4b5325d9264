#include "sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovik::fuzz {

namespace {

// Names that need aliases or that collide in DOS, beside plain ones.
const char* const entries[] = {
    "work/readme.txt",       "work/README.TXT", "work/long name.txt", "work/caf\xc3\xa9.txt",
    "work/\xe2\x82\xac.txt", "work/a\"b",       "work/nul",           "work/con.txt",
    "work/sub/deeper/x.txt", "work/p169.txt",   "work/p169.txt.bak",  "work/.hidden",
    "work/tab\there",        "swap/Tovik.Tmp",  "other/y.txt",
};

// No file the targets write may grow past this, nor the drives all told:
// a command line that copies a file onto itself must not fill the disk.
constexpr rlim_t largest_file = 1 << 20;
constexpr std::uintmax_t largest_sandbox = 16u << 20;

// The removal of the tree, ready before any signal can come: a signal
// handler may only fork and exec.
char remove_script[] = "PATH=/usr/bin:/bin; chmod -R u+rwx -- \"$1\" 2>/dev/null; rm -rf -- \"$1\"";
char shell_name[] = "/bin/sh";
char shell_flag[] = "-c";
char script_name[] = "sh";
std::string removal_root;
char* removal_argv[] = {shell_name, shell_flag, remove_script, script_name, nullptr, nullptr};
pid_t creator = 0;

void remove_tree() {
    if (removal_argv[4] == nullptr || getpid() != creator) {
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        execv(shell_name, removal_argv);
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void remove_at_exit() {
    remove_tree();
}

void remove_on_signal(int signal_number) {
    remove_tree();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

const std::string& sandbox_root() {
    static const std::string root = [] {
        // Where the first process found TMPDIR: targets unset it for the
        // interpreter, and libFuzzer's workers inherit what they leave.
        const char* tmp = std::getenv("TOVIK_FUZZ_TMPDIR");
        if (tmp == nullptr) {
            tmp = std::getenv("TMPDIR");
        }
        std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
        setenv("TOVIK_FUZZ_TMPDIR", base.c_str(), 1);
        std::string pattern = base + "/tovik-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::string made = std::filesystem::canonical(pattern).string();
        // The tree goes when the process ends, normally or by a signal
        // (libFuzzer's own handlers replace these; fuzz/run-fuzz removes
        // what its runs leave).
        removal_root = made;
        removal_argv[4] = removal_root.data();
        creator = getpid();
        std::atexit(remove_at_exit);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::signal(signal_number, remove_on_signal);
        }
        return made;
    }();
    return root;
}

void keep_sandbox_small() {
    namespace fs = std::filesystem;
    std::error_code failed;
    std::uintmax_t held = 0;
    for (auto it = fs::recursive_directory_iterator(sandbox_root(), failed);
         !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
            held += it->file_size(ignored);
        }
        if (held > largest_sandbox) {
            break;
        }
    }
    if (held > largest_sandbox) {
        refill_sandbox();
    }
}

void refill_sandbox() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::path root = sandbox_root();
    fs::permissions(root / "c", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root / "c", ignored);
    fs::remove_all(root / "d", ignored);
    for (const char* entry : entries) {
        fs::path path = root / "c" / entry;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "line one\r\nline two\r\n";
    }
    fs::create_directories(root / "d" / "tools");
    std::ofstream(root / "d" / "tools" / "t.txt") << "t\r\n";
    fs::permissions(root / "c" / "swap", fs::perms::owner_all);
    // A link that leads out of the drives, and one that stays inside.
    fs::create_directory_symlink(root, root / "c" / "work" / "esc", ignored);
    fs::create_directory_symlink(root / "c" / "work" / "sub", root / "c" / "inside", ignored);
}

std::string sandbox_mounts() {
    return "C:\\=" + sandbox_root() + "/c;D:\\=" + sandbox_root() +
           "/d;C:\\SWAP=" + sandbox_root() + "/c/swap";
}

void enter_sandbox() {
    // A write past the limit fails with EFBIG, as a full disk would,
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > largest_file) {
        limit.rlim_cur = largest_file;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    refill_sandbox();
    setenv("DOS_MOUNTS", sandbox_mounts().c_str(), 1);
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace tovik::fuzz
