// Setting this process up as the DOS machine: the drives, and the private
// scratch directory that stands for C:\Swap.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "host/dos_drives.h"
#include "host/host_directory.h"
#include "host/private_directory.h"
#include "host/system.h"

namespace tovik::host {

namespace {

constexpr const char* mounts_variable = "DOS_MOUNTS";
// The scratch directory this machine's default mounts were made with; a
// browser started under another one (through its interpreter) sees its own
// DOS_MOUNTS carry it and makes a scratch directory of its own instead.
constexpr const char* scratch_variable = "TOVIK_DOS_SCRATCH";

std::string default_mounts(const std::string& scratch) {
    return "C:\\=/;C:\\SWAP=" + scratch;
}

// Opens the directory `name` under at_fd, making it (mode 0700) when it is
// not there. Only a real directory of ours that nobody else may enter is
// accepted: a link, or anything owned by another user or open to others, is
// refused rather than repaired, since it may have been planted.
int open_private_directory(int at_fd, const std::string& name, const std::string& shown,
                           std::string& error) {
    bool made = mkdirat(at_fd, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        error = "cannot make " + shown + ": " + std::strerror(errno);
        return -1;
    }
    int fd = openat(at_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = shown + " is not a directory of its own (" + std::strerror(errno) + "); refused";
        return -1;
    }
    struct stat info {};
    if (made) {
        // The umask may have taken more than group and other bits away.
        fchmod(fd, 0700);
    }
    if (fstat(fd, &info) != 0 || !is_private(info)) {
        error = shown + " is not private to this user (mode 0700, owned by the user); refused";
        close(fd);
        return -1;
    }
    return fd;
}

// Removes the entry `name` under dir_fd and, for a directory, everything in
// it, never following a link.
void remove_tree(int dir_fd, const std::string& name) {
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        unlinkat(dir_fd, name.c_str(), 0);
        return;
    }
    std::vector<std::string> names;
    if (DIR* dir = fdopendir(fd)) {
        while (const dirent* entry = readdir(dir)) {
            std::string entry_name = entry->d_name;
            if (entry_name != "." && entry_name != "..") {
                names.push_back(entry_name);
            }
        }
        for (const auto& entry_name : names) {
            remove_tree(dirfd(dir), entry_name);
        }
        closedir(dir);
    } else {
        close(fd);
    }
    unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
}

// The scratch directories of browsers that no longer run are moved out of
// the way at start (a rename, at once) and removed later, when the browser
// first waits for the user: removing a large listing and index costs the
// first page tens of milliseconds. Names of this form left by a browser
// that ended before removing them are removed too.
constexpr std::string_view cleared_prefix = "cleared-";

int cleared_base_fd = -1;               // the directory that holds them
std::vector<std::string> cleared_names; // to be removed

bool all_digits(std::string_view name) {
    return !name.empty() && name.size() <= 9 &&
           name.find_first_not_of("0123456789") == std::string_view::npos;
}

// Moves the scratch directories of browsers that no longer run, and any
// left under this process's own number by an earlier process, out of the
// way, to be removed by clear_ended_scratch.
void clear_dead_scratch(int base_fd) {
    int fd = dup(base_fd);
    if (fd < 0) {
        return;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    std::vector<std::string> dead;
    std::string own = std::to_string(getpid());
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.starts_with(cleared_prefix)) {
            cleared_names.push_back(name);
            continue;
        }
        if (!all_digits(name)) {
            continue;
        }
        auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH)) {
            dead.push_back(name);
        }
    }
    closedir(dir);
    for (const auto& name : dead) {
        // The new name carries this browser's number: unique while it runs.
        std::string moved = std::string(cleared_prefix) + name + "-" + own;
        if (renameat(base_fd, name.c_str(), base_fd, moved.c_str()) == 0) {
            cleared_names.push_back(moved);
        } else {
            remove_tree(base_fd, name);
        }
    }
    if (!cleared_names.empty()) {
        cleared_base_fd = fcntl(base_fd, F_DUPFD_CLOEXEC, 3);
    }
}

// The temporary directory: TMPDIR when it names one, else /tmp.
std::string temporary_directory() {
    const char* given = std::getenv("TMPDIR");
    struct stat info {};
    if (given != nullptr && given[0] == '/' && stat(given, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::string path = given;
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        return path;
    }
    return "/tmp";
}

// A private directory with a name nobody could have taken first, for when
// the per-user name under the temporary directory belongs to someone else:
// one made so by an earlier browser of this user (so that they do not pile
// up), else a fresh one. Returns its descriptor and sets path.
int make_fresh_directory(const std::string& parent, std::string& path, std::string& error) {
    std::string prefix = "tovik-" + std::to_string(geteuid()) + "-";
    std::string shown_parent = parent == "/" ? "" : parent;
    if (DIR* dir = opendir(parent.c_str())) {
        int found = -1;
        while (const dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            int fd =
                openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat info {};
            if (fd >= 0 && fstat(fd, &info) == 0 && is_private(info)) {
                found = fd;
                path = shown_parent + "/" + name;
                break;
            }
            if (fd >= 0) {
                close(fd);
            }
        }
        closedir(dir);
        if (found >= 0) {
            return found;
        }
    }
    std::string name = shown_parent + "/" + prefix + "XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
        error = "cannot make a scratch directory in " + parent + ": " + std::strerror(errno);
        return -1;
    }
    int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !is_private(info)) {
        error = "cannot use the scratch directory " + name;
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    path = name;
    return fd;
}

// Makes this browser's scratch directory and returns its path; empty, with
// error set, when no safe one can be had.
std::string make_scratch_directory(std::string& error) {
    std::string parent = temporary_directory();
    std::string base = "tovik-" + std::to_string(geteuid());
    bool runtime_directory = false;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && is_private(std::string(runtime))) {
        parent = runtime;
        base = "tovik";
        runtime_directory = true;
    }
    int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) {
        error = "cannot open " + parent + ": " + std::strerror(errno);
        return {};
    }
    std::string base_path = (parent == "/" ? "" : parent) + "/" + base;
    int base_fd = open_private_directory(parent_fd, base, base_path, error);
    close(parent_fd);
    if (base_fd < 0 && !runtime_directory) {
        // Anyone may make names in the temporary directory: one taken by
        // another user (or made unsafe) is passed by, not trusted.
        base_fd = make_fresh_directory(parent, base_path, error);
    } else if (base_fd < 0) {
        error += "; remove it, or unset XDG_RUNTIME_DIR";
    }
    if (base_fd < 0) {
        return {};
    }
    clear_dead_scratch(base_fd);
    std::string own = std::to_string(getpid());
    std::string own_path = base_path + "/" + own;
    int own_fd = open_private_directory(base_fd, own, own_path, error);
    close(base_fd);
    if (own_fd < 0) {
        return {};
    }
    close(own_fd);
    if (own_path.find(';') != std::string::npos) {
        error = "the scratch directory " + own_path + " cannot be named in DOS_MOUNTS";
        return {};
    }
    return own_path;
}

// DOS names its command interpreter in COMSPEC when it starts. When nothing
// else does, the layer names the command.com that came with the browser:
// found from the directory of the program itself, never the one being browsed.
void name_the_interpreter() {
    const char* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && *comspec != '\0') {
        // A relative COMSPEC is taken once, here, from the directory the
        // browser was started in: later it would be taken from the one being
        // browsed, where anything may have been put.
        std::string start = current_host_directory();
        setenv("COMSPEC", absolute_comspec(comspec, start.empty() ? "/" : start).c_str(), 1);
        return;
    }
    auto self = own_program_path();
    if (!self) {
        return;
    }
    // In the helpers' directory once installed (a command.com beside an
    // installed tovik belongs to somebody else); beside the program in a build.
    auto directory = std::filesystem::path(*self).parent_path();
    for (const auto& candidate :
         {(directory / TOVIK_HELPER_DIRECTORY / "command.com").lexically_normal(),
          directory / "command.com"}) {
        std::error_code failed;
        if (access(candidate.c_str(), X_OK) == 0 &&
            std::filesystem::is_regular_file(candidate, failed)) {
            setenv("COMSPEC", candidate.c_str(), 1);
            return;
        }
    }
}

// The process id of whoever holds the flock on the file with this device
// and inode, from the kernel's table of locks; 0 when it is not known.
long lock_holder(const struct stat& info) {
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return 0;
    }
    long holder = 0;
    char line[512];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {};
        long pid = 0;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*s %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major_number,
                        &minor_number, &inode) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && inode == info.st_ino &&
            major_number == major(info.st_dev) && minor_number == minor(info.st_dev)) {
            holder = pid;
        }
    }
    std::fclose(locks);
    return holder;
}

constexpr int refused = -1;
constexpr int absent = -2;

// Opens the directory at `path` (shown in messages as `shown`) when it is a
// directory of the user's own that nobody else may enter; `refused`, with
// the error, when it is not, and `absent` when nothing is there.
int open_swap_directory(const std::string& path, const std::string& shown, std::string& error) {
    const std::string remedy =
        "; make it a directory of your own with mode 0700 (mkdir -m 0700), or map C:\\SWAP to "
        "one in DOS_MOUNTS";
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return absent;
    }
    int fd = -1;
    privacy_fault fault = private_directory_fault(info);
    if (fault == privacy_fault::none) {
        // The rule again on what was opened, which may not be what lstat saw.
        fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        fault = fd < 0 || fstat(fd, &info) != 0 ? privacy_fault::not_directory
                                                : private_directory_fault(info);
    }
    switch (fault) {
    case privacy_fault::none:
        return fd;
    case privacy_fault::link:
        error = shown + " is a link" + remedy;
        break;
    case privacy_fault::not_directory:
        error = shown + " is not a directory" + remedy;
        break;
    case privacy_fault::other_owner:
        error = shown + " belongs to another user" + remedy;
        break;
    case privacy_fault::open_to_others: {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        error = shown + " is open to other users (mode " + mode + "); chmod 0700 it, or map " +
                "C:\\SWAP to a directory of your own in DOS_MOUNTS";
        break;
    }
    }
    if (fd >= 0) {
        close(fd);
    }
    return refused;
}

// A browser whose terminal closed, or that was told to end, keeps the lock
// while it ends its command: a few seconds at most. A start right after it
// waits that long before it refuses, rather than end at once.
constexpr int lock_wait_milliseconds = 4000;

// Takes the lock that keeps a second browser out of the open directory;
// on failure closes it and says who holds the lock, when that is known.
bool lock_scratch_directory(int fd, const std::string& shown, std::string& error) {
    const timespec tick{0, 10 * 1000 * 1000};
    for (int waited = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; waited += 10) {
        if (errno != EWOULDBLOCK || waited >= lock_wait_milliseconds) {
            break;
        }
        nanosleep(&tick, nullptr);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    struct stat info {};
    long holder = errno == EWOULDBLOCK && fstat(fd, &info) == 0 ? lock_holder(info) : 0;
    error = shown + " is in use by another browser";
    if (holder > 0) {
        error += ", process id " + std::to_string(holder);
    }
    error += "; end it first, or map C:\\SWAP to another directory in DOS_MOUNTS";
    close(fd);
    return false;
}

// C:\Swap holds what the browser reads back and trusts: whatever maps it,
// it must be a directory of the user's own that nobody else may enter, and
// one browser at a time uses it. The lock lasts as long as the browser (the
// descriptor is never closed, and no child inherits it).
bool hold_scratch_directory(std::string& error) {
    auto swap = dos_to_host("C:\\SWAP");
    if (!swap) {
        return true; // missing: the browser ends when it cannot open its listing
    }
    std::string shown = "C:\\Swap (" + *swap + ")";
    int fd = open_swap_directory(*swap, shown, error);
    if (fd < 0) {
        return fd == absent;
    }
    return lock_scratch_directory(fd, shown, error);
}

bool prepare_once(std::string& error) {
    const char* given = std::getenv(mounts_variable);
    const char* inherited_scratch = std::getenv(scratch_variable);
    bool inherited_default = given != nullptr && inherited_scratch != nullptr &&
                             given == default_mounts(inherited_scratch);
    if (given == nullptr || inherited_default) {
        std::string scratch = make_scratch_directory(error);
        if (scratch.empty()) {
            return false;
        }
        setenv(mounts_variable, default_mounts(scratch).c_str(), 1);
        setenv(scratch_variable, scratch.c_str(), 1);
    } else if (parse_mounts(given).empty()) {
        error = "DOS_MOUNTS names no drive (entries are DOSPATH=HOSTDIR, as C:\\=/srv/dos)";
        return false;
    }
    if (!hold_scratch_directory(error)) {
        return false;
    }
    name_the_interpreter();
    // Whether the start lies on a drive is the mounts' answer alone: its DOS
    // path would cost a read of every directory above it.
    char* cwd = getcwd(nullptr, 0);
    bool outside = cwd == nullptr || !lies_inside_drives(cwd);
    std::free(cwd);
    if (outside) {
        auto root = dos_to_host("C:\\");
        if (!root || chdir(root->c_str()) != 0) {
            error = "cannot enter the root of drive C";
            return false;
        }
    }
    return true;
}

} // namespace

bool prepare_dos_machine(std::string& error) {
    static bool done = false;
    static bool ready = false;
    static std::string first_error;
    if (!done) {
        done = true;
        ready = prepare_once(first_error);
    }
    error = first_error;
    return ready;
}

void clear_ended_scratch() {
    if (cleared_base_fd < 0) {
        return;
    }
    for (const auto& name : cleared_names) {
        remove_tree(cleared_base_fd, name);
    }
    cleared_names.clear();
    close(cleared_base_fd);
    cleared_base_fd = -1;
}

} // namespace tovik::host
