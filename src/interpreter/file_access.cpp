#include "interpreter/file_access.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "host/dos_drives.h"
#include "interpreter/file_io.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

int open_for_reading(const std::string& host_path, message& failure) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer, and
    // some devices wait for a carrier; the type is checked before any read.
    int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        failure =
            errno == ENOENT || errno == ENOTDIR ? message::file_not_found : message::access_denied;
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        failure = message::access_denied;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

bool same_regular_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool is_own_output(const std::string& host_path) {
    struct stat file {};
    struct stat output {};
    return stat(host_path.c_str(), &file) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
           same_regular_file(file, output);
}

bool is_own_output(int fd) {
    struct stat file {};
    struct stat output {};
    return fd != STDOUT_FILENO && fstat(fd, &file) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
           same_regular_file(file, output);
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

int open_for_reading(const open_directory& directory, const std::string& name, message& failure,
                     struct stat& info) {
    // O_NONBLOCK, as above; a regular file reads the same with it.
    int fd = ::openat(directory.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        failure =
            errno == ENOENT || errno == ENOTDIR ? message::file_not_found : message::access_denied;
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        failure = message::access_denied;
        return -1;
    }
    return fd;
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
    struct stat info {};
    if (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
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
    int found = fstatat(directory_fd_, name_.c_str(), &info, 0);
    if (found != 0 && errno != ENOENT) {
        return false;
    }
    return start(found == 0 ? &info : nullptr);
}

bool whole_file::open(const open_directory& directory, const std::string& name, bool missing) {
    discard();
    release_directory();
    struct stat info {};
    int found = missing ? -1 : fstatat(directory.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    if (missing) {
        errno = ENOENT;
    }
    if (found == 0 && S_ISLNK(info.st_mode)) {
        return open(host::join_host(directory.path(), name));
    }
    if (found != 0 && errno != ENOENT) {
        return false;
    }
    directory_ = directory.path();
    name_ = name;
    directory_fd_ = directory.fd();
    if (directory_fd_ < 0) {
        errno = ENOENT;
        return false;
    }
    return start(found == 0 ? &info : nullptr);
}

bool whole_file::start(const struct stat* known) {
    replaces_ = false;
    if (known != nullptr) {
        const struct stat& info = *known;
        if (S_ISDIR(info.st_mode)) {
            errno = EACCES;
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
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
        kept_mode_ = info.st_mode & 07777;
        kept_owner_ = info.st_uid;
        kept_group_ = info.st_gid;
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

namespace {

// How many bytes one step of a copy moves: small enough for Ctrl-C to stop
// it within a fraction of a second on a slow disk.
constexpr std::size_t copy_step = 8 << 20;

// Errors that say the kernel cannot copy between these two files so, and
// the next way is to be tried.
bool try_next_way(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF;
}

} // namespace

bool copy_bytes(int in, int out, bool into_file, int& error, off_t size) {
    // Into a pipe or a device, plain writes, which Ctrl-C cuts short.
    enum class way { range, sendfile, loop };
    way how = into_file ? way::range : way::loop;
    off_t copied = 0;
    while (how != way::loop) {
        if (size >= 0 && copied >= size) {
            return true;
        }
        if (break_requested()) {
            error = 0;
            return false;
        }
        ssize_t n = how == way::range ? ::copy_file_range(in, nullptr, out, nullptr, copy_step, 0)
                                      : ::sendfile(out, in, nullptr, copy_step);
        if (n == 0) {
            return true;
        }
        if (n > 0) {
            copied += n;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!try_next_way(errno)) {
            error = errno;
            return false;
        }
        how = how == way::range ? way::sendfile : way::loop;
    }
    bool written = true;
    read_end end = read_all(
        in, [] { return !break_requested(); },
        [&](std::string_view block) { return written = write_all(out, block, error); }, 256 * 1024);
    if (break_requested()) {
        error = 0;
        return false;
    }
    if (end == read_end::failed) {
        error = errno;
    }
    return end == read_end::end;
}

output_mark mark_output(int fd) {
    output_mark mark;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        mark.regular = true;
        off_t at = lseek(fd, 0, SEEK_CUR);
        mark.start = at < 0 ? 0 : at;
        if ((fcntl(fd, F_GETFL) & O_APPEND) != 0) {
            mark.start = info.st_size;
        }
    }
    return mark;
}

int finish_output(int fd, const output_mark& mark, char drive, int status) {
    int error = output_failure();
    if (error == 0) {
        return status;
    }
    if (mark.regular) {
        // A cut line could name another entry (p169.txt of p169.txt.bak):
        // only whole lines stay.
        if (ftruncate(fd, mark.start + static_cast<off_t>(output_whole_lines())) != 0) {
            // Nothing more can be done; the failure is reported below.
        }
    }
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        report(message::insufficient_space);
        return disk_full_status;
    }
    if (error == EPIPE) {
        // The reader went away: nobody is left to tell.
        return status != 0 ? status : 1;
    }
    report(message::write_fault, std::string(1, drive));
    return write_fault_status;
}

bool changed_long_ago(std::int64_t changed_seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - changed_seconds > 2;
}

} // namespace tovik::interpreter
