#include "host/file_system.h"

#include <filesystem>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/statvfs.h>
#include <unordered_set>
#include <vector>

#include "host/dos_drives.h"

namespace tovik::host {

// ---- What an entry is ----

bool is_read_only(const file_status& status) {
    uid_t user = geteuid();
    if (user == 0 || status.owner == user) {
        return (status.mode & S_IWUSR) == 0;
    }
    bool in_group = status.group == getegid();
    if (!in_group) {
        int count = getgroups(0, nullptr);
        std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
        if (count > 0 && getgroups(count, groups.data()) == count) {
            for (gid_t g : groups) {
                in_group = in_group || g == status.group;
            }
        }
    }
    return (status.mode & (in_group ? S_IWGRP : S_IWOTH)) == 0;
}

bool is_read_only(const std::string& path) {
    auto status = link_status_of(path);
    return status && !status->is_link() && is_read_only(*status);
}

std::optional<std::uint64_t> free_bytes(const std::string& path) {
    struct statvfs disk {};
    if (statvfs(path.c_str(), &disk) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

// ---- Opening, reading and writing ----

std::ptrdiff_t copy_range(int in, int out, std::size_t size) {
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

std::ptrdiff_t send_bytes(int in, int out, std::size_t size) {
    return ::sendfile(out, in, nullptr, size);
}

int anonymous_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string directory = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    std::string name = directory + "/command-pipe-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        unlink(name.c_str());
    }
    return fd;
}

// ---- Directories ----

int rename_without_replacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    struct stat existing {};
    if (lstat(to.c_str(), &existing) == 0) {
        return EEXIST;
    }
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// ---- Files written whole ----

namespace {

// New files are named so: hidden on DOS and on the host, and known again
// when a killed command left one.
constexpr std::string_view leftover_prefix = ".~tovik-";
constexpr std::size_t leftover_random = 6; // mkostemp's XXXXXX

mode_t creation_mode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

std::string directory_of(const std::string& host_path) {
    std::string parent = std::filesystem::path(host_path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

// Removes one leftover when no command holds its lock, and it is still the
// file that was locked.
void remove_if_unheld(int dir, const char* name) {
    int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return;
    }
    struct stat held {};
    struct stat now {};
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == held.st_ino &&
        now.st_dev == held.st_dev) {
        ::unlinkat(dir, name, 0);
    }
    ::close(fd);
}

} // namespace

bool is_leftover_name(std::string_view host_name) {
    return host_name.size() == leftover_prefix.size() + leftover_random &&
           host_name.substr(0, leftover_prefix.size()) == leftover_prefix;
}

void clear_leftovers(const std::string& host_dir) {
    static std::unordered_set<std::string> cleared;
    if (!cleared.insert(host_dir).second) {
        return;
    }
    DIR* listing = ::opendir(host_dir.c_str());
    if (listing == nullptr) {
        return;
    }
    while (const dirent* e = ::readdir(listing)) {
        if (is_leftover_name(e->d_name)) {
            remove_if_unheld(::dirfd(listing), e->d_name);
        }
    }
    ::closedir(listing);
}

open_directory::open_directory(std::string host_path)
    : path_(std::move(host_path)), fd_(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

open_directory::~open_directory() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void whole_file::release_directory() {
    if (owns_directory_ && directory_fd_ >= 0) {
        ::close(directory_fd_);
    }
    directory_fd_ = -1;
    owns_directory_ = false;
}

bool whole_file::open(const std::string& target) {
    discard();
    release_directory();
    std::string path = target;
    if (auto own = link_status_of(target); own && own->is_link()) {
        std::error_code error;
        auto resolved = std::filesystem::weakly_canonical(target, error);
        if (!error) {
            path = resolved.string();
        }
    }
    directory_ = directory_of(path);
    name_ = std::filesystem::path(path).filename().string();
    directory_fd_ = ::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    owns_directory_ = true;
    if (directory_fd_ < 0) {
        return false;
    }
    auto found = status_at(directory_fd_, name_.c_str());
    if (!found && errno != ENOENT) {
        return false;
    }
    return start(found ? &*found : nullptr);
}

bool whole_file::open(const open_directory& directory, const std::string& name, bool missing) {
    discard();
    release_directory();
    std::optional<file_status> found;
    if (missing) {
        errno = ENOENT;
    } else {
        found = link_status_at(directory.fd(), name.c_str());
    }
    if (found && found->is_link()) {
        return open(join_host(directory.path(), name));
    }
    if (!found && errno != ENOENT) {
        return false;
    }
    directory_ = directory.path();
    name_ = name;
    directory_fd_ = directory.fd();
    if (directory_fd_ < 0) {
        errno = ENOENT;
        return false;
    }
    return start(found ? &*found : nullptr);
}

bool whole_file::start(const file_status* known) {
    replaces_ = false;
    if (known != nullptr) {
        const file_status& info = *known;
        if (info.is_directory()) {
            errno = EACCES;
            return false;
        }
        if (!info.is_regular()) {
            // A pipe or a device is written as it is: there is no file to
            // cut. Ctrl-C ends a wait for a pipe's reader.
            fd_ = ::openat(directory_fd_, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            kind_ = fd_ >= 0 ? kind::direct : kind::none;
            return fd_ >= 0;
        }
        if (is_read_only(info)) {
            // DOS never writes over a read-only file.
            errno = EACCES;
            return false;
        }
        replaces_ = true;
        kept_mode_ = info.mode;
        kept_owner_ = info.owner;
        kept_group_ = info.group;
    }
    clear_leftovers(directory_);
    // A file without a name, where the file system has them: a kill leaves
    // nothing at all. Its name comes once it is whole.
    fd_ = ::openat(directory_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        kind_ = kind::unnamed;
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        return false;
    }
    std::string path = directory_ + "/" + std::string(leftover_prefix) + "XXXXXX";
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
        return false;
    }
    kind_ = kind::named;
    temporary_ = std::filesystem::path(path).filename().string();
    // Held until the rename: clear_leftovers passes over a file in use.
    (void)flock(fd_, LOCK_EX);
    return true;
}

namespace {

// Gives a file open without a name the name `name` in a directory; EEXIST
// when that is taken. Without the right to link a descriptor itself, its
// /proc entry is linked.
int link_unnamed(int fd, int directory, const std::string& name) {
    if (::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno == EEXIST) {
        return errno;
    }
    std::string own = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, own.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                            : errno;
}

// A new hidden name, of the form clear_leftovers knows.
std::string leftover_name() {
    static constexpr std::string_view letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[leftover_random] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(getpid()) * 7919U + ++counter;
        for (auto& r : random) {
            r = static_cast<unsigned char>(seed);
            seed = seed * 1103515245U + 12345U;
        }
    }
    std::string name(leftover_prefix);
    for (unsigned char r : random) {
        name += letters[r % letters.size()];
    }
    return name;
}

} // namespace

bool whole_file::put_in_place() {
    if (kind_ == kind::named) {
        return ::renameat(directory_fd_, temporary_.c_str(), directory_fd_, name_.c_str()) == 0;
    }
    if (!replaces_) {
        int error = link_unnamed(fd_, directory_fd_, name_);
        if (error != EEXIST) {
            errno = error;
            return error == 0;
        }
        // The target came meanwhile: it is replaced as any other.
    }
    // Replaced through a hidden name, locked so that no clear_leftovers
    // takes it before the rename.
    (void)flock(fd_, LOCK_EX);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string hidden = leftover_name();
        int error = link_unnamed(fd_, directory_fd_, hidden);
        if (error == EEXIST) {
            continue;
        }
        if (error != 0) {
            errno = error;
            return false;
        }
        if (::renameat(directory_fd_, hidden.c_str(), directory_fd_, name_.c_str()) != 0) {
            error = errno;
            ::unlinkat(directory_fd_, hidden.c_str(), 0);
            errno = error;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

bool whole_file::commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (kind_ == kind::direct) {
        int written = ::close(fd_);
        fd_ = -1;
        kind_ = kind::none;
        return written == 0;
    }
    if (replaces_ && (kept_owner_ != geteuid() || kept_group_ != getegid())) {
        // Only the superuser may give the file away; others keep it theirs.
        (void)fchown(fd_, kept_owner_, kept_group_);
    }
    // A file made without a name got its mode from the umask already.
    bool moded = (kind_ == kind::unnamed && !replaces_) ||
                 fchmod(fd_, replaces_ ? kept_mode_ : creation_mode()) == 0;
    if (!moded || fdatasync(fd_) != 0 || !put_in_place()) {
        int error = errno;
        discard();
        errno = error;
        return false;
    }
    temporary_.clear();
    ::close(fd_);
    fd_ = -1;
    kind_ = kind::none;
    return true;
}

void whole_file::discard() {
    if (fd_ < 0) {
        return;
    }
    if (!temporary_.empty()) {
        ::unlinkat(directory_fd_, temporary_.c_str(), 0);
        temporary_.clear();
    }
    ::close(fd_);
    fd_ = -1;
    kind_ = kind::none;
}

} // namespace tovik::host
