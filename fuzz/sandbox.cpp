#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/dos_drives.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"

extern char** environ;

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
// Nor its entries: wildcard COPYs that double a directory input after input
// would otherwise make each later command slower than the fuzzer can wait.
constexpr std::size_t most_entries = 2000;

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
    std::size_t entries_held = 0;
    const auto too_much = [&] { return held > largest_sandbox || entries_held > most_entries; };
    for (auto it = fs::recursive_directory_iterator(sandbox_root(), failed);
         !failed && it != fs::recursive_directory_iterator() && !too_much(); it.increment(failed)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
            held += it->file_size(ignored);
        }
        ++entries_held;
    }
    if (too_much()) {
        refill_sandbox();
    }
}

namespace {

// Beside the drives, in the sandbox's root, which no drive and no link
// reaches: what no command may touch. (c/work/esc leads to root/linked,
// outside the drives too; a file through such a link may be used, as the
// drives' rules allow, so what happens there is not checked.)
const char* const outside_entries[] = {"outside/keep.txt", "outside/sub/deep.txt"};
const char outside_text[] = "outside the drives\r\n";

struct outside_state {
    bool present = false;
    off_t size = 0;
    timespec modified{};
    ino_t inode = 0;
};

outside_state state_of(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {true, st.st_size, st.st_mtim, st.st_ino};
}

bool same(const outside_state& a, const outside_state& b) {
    return a.present == b.present && a.size == b.size && a.inode == b.inode &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// How the outside looked when it was made: its files and its directories.
std::vector<std::pair<std::string, outside_state>>& outside_seen() {
    static std::vector<std::pair<std::string, outside_state>> seen;
    return seen;
}

void make_outside() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path root = sandbox_root();
    fs::permissions(root / "outside", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root / "outside", ignored);
    auto& seen = outside_seen();
    seen.clear();
    for (const char* entry : outside_entries) {
        fs::path path = root / entry;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << outside_text;
    }
    for (const char* entry :
         {"outside", "outside/sub", "outside/keep.txt", "outside/sub/deep.txt"}) {
        std::string path = (root / entry).string();
        seen.emplace_back(path, state_of(path));
    }
}

// Files a target adds to every filling: its path under the root, and text.
std::vector<std::pair<std::string, std::string>>& added_files() {
    static std::vector<std::pair<std::string, std::string>> files;
    return files;
}

// How the drives and what the link leads to stood when they were filled,
// entry by entry: an input that changed none of them leaves the next input
// the same machine, without the cost of filling it again. The swap
// directory itself is left out: the DOS layer keeps its own files there,
// and what commands put there is bounded by keep_sandbox_small.
std::vector<std::pair<std::string, struct stat>>& filled_state() {
    static std::vector<std::pair<std::string, struct stat>> state;
    return state;
}

bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
           a.st_nlink == b.st_nlink && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Every entry filled gets one time long past, so that a change, even in the
// clock tick of the filling, gives it another; then each is noted.
void note_filled_state() {
    namespace fs = std::filesystem;
    const fs::path root = sandbox_root();
    const std::string swap = (root / "c" / "swap").string();
    std::vector<std::string> paths;
    for (const char* top : {"c", "d", "linked"}) {
        paths.push_back((root / top).string());
        std::error_code failed;
        for (auto it = fs::recursive_directory_iterator(root / top, failed);
             !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
            if (it->path() != swap) {
                paths.push_back(it->path().string());
            }
        }
    }
    const timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
    for (const auto& path : paths) {
        utimensat(AT_FDCWD, path.c_str(), long_ago, AT_SYMLINK_NOFOLLOW);
    }
    auto& state = filled_state();
    state.clear();
    for (auto& path : paths) {
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0) {
            state.emplace_back(std::move(path), info);
        }
    }
}

} // namespace

void add_to_filling(const std::string& path, std::string_view text) {
    added_files().emplace_back(path, text);
}

bool sandbox_as_filled() {
    for (const auto& [path, filled] : filled_state()) {
        struct stat now {};
        if (lstat(path.c_str(), &now) != 0 || !same_entry(now, filled)) {
            return false;
        }
    }
    return !filled_state().empty();
}

void rewrite_sandbox_file(const std::string& path, std::string_view text) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    auto& state = filled_state();
    auto it = std::find_if(state.begin(), state.end(),
                           [&](const auto& entry) { return entry.first == path; });
    if (it != state.end()) {
        it->second = info;
    } else {
        state.emplace_back(path, info);
    }
}

void reset_environment() {
    // The whole environment, as SET and PROMPT change it: a variable one
    // input set would otherwise shape every later input (and a grown one
    // slow each of them down).
    static const std::vector<std::string> start = [] {
        setenv("DOS_MOUNTS", sandbox_mounts().c_str(), 1);
        setenv("PATH", "/nonexistent", 1);
        unsetenv("COMSPEC");
        unsetenv("TMPDIR");
        unsetenv(host::drive_state_variable);
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            variables.emplace_back(*entry);
        }
        return variables;
    }();
    std::size_t count = 0;
    bool same = true;
    for (char** entry = environ; *entry != nullptr && same; ++entry, ++count) {
        same = count < start.size() && start[count] == *entry;
    }
    if (!same || count != start.size()) {
        std::vector<std::string> names;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text = *entry;
            names.emplace_back(text.substr(0, text.find('=')));
        }
        for (const auto& name : names) {
            unsetenv(name.c_str());
        }
        for (const auto& entry : start) {
            const std::size_t equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }
    const std::string work = sandbox_root() + "/c/work";
    if (chdir(work.c_str()) != 0) {
        refill_sandbox();
        require(chdir(work.c_str()) == 0, "cannot enter the sandbox");
    }
}

void check_outside_untouched() {
    const char* mounts = std::getenv("DOS_MOUNTS");
    require(mounts != nullptr && mounts == sandbox_mounts(), "an input changed DOS_MOUNTS");
    // The root's own entries: the drives, the outside and what the link
    // leads to, nothing more.
    std::error_code failed;
    std::size_t found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_root(), failed)) {
        const std::string name = entry.path().filename().string();
        require(name == "c" || name == "d" || name == "outside" || name == "linked",
                "a file was made beside the drives");
        ++found;
    }
    require(!failed && found == 4, "an entry beside the drives went");
    for (const auto& [path, before] : outside_seen()) {
        // A directory's time changes only when an entry is made or removed.
        require(same(state_of(path), before), "a file outside the drives was touched");
    }
}

void enter_command_sandbox() {
    enter_sandbox();
    int none = open("/dev/null", O_RDONLY);
    dup2(none, STDIN_FILENO);
    close(none);
}

void run_commands(const std::function<void()>& commands, int refill_every) {
    static int runs = 0;
    if (++runs % refill_every == 0 || !sandbox_as_filled()) {
        refill_sandbox();
    } else if (runs % 8 == 0) {
        keep_sandbox_small();
    }
    reset_environment();
    started_programs().clear();
    interpreter::interpreter_session() = interpreter::session{};
    interpreter::open_output();
    commands();
    interpreter::flush_output();
    interpreter::open_output();
    char* cwd = getcwd(nullptr, 0);
    require(cwd != nullptr && host::lies_inside_drives(cwd),
            "the current directory left the drives");
    std::free(cwd);
    check_outside_untouched();
}

bool names_the_mounts(std::string_view input) {
    static constexpr std::string_view name = "MOUNTS";
    for (std::size_t at = 0; at + name.size() <= input.size(); ++at) {
        std::size_t k = 0;
        while (k < name.size() &&
               (input[at + k] == name[k] || input[at + k] == name[k] - 'A' + 'a')) {
            ++k;
        }
        if (k == name.size()) {
            return true;
        }
    }
    return false;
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
    for (const auto& [entry, text] : added_files()) {
        std::ofstream(root / entry, std::ios::binary) << text;
    }
    fs::create_directories(root / "d" / "tools");
    std::ofstream(root / "d" / "tools" / "t.txt") << "t\r\n";
    fs::permissions(root / "c" / "swap", fs::perms::owner_all);
    // A link that leads out of the drives, and one that stays inside.
    fs::permissions(root / "linked", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root / "linked", ignored);
    fs::create_directories(root / "linked" / "below");
    std::ofstream(root / "linked" / "there.txt") << "linked\r\n";
    fs::create_directory_symlink(root / "linked", root / "c" / "work" / "esc", ignored);
    fs::create_directory_symlink(root / "c" / "work" / "sub", root / "c" / "inside", ignored);
    note_filled_state();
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
    make_outside();
    setenv("DOS_MOUNTS", sandbox_mounts().c_str(), 1);
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace tovik::fuzz
