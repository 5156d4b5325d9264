// The host's files and directories, as the interpreter's commands reach
// them: what an entry is (its kind, size, times, permissions and identity),
// opening, reading and writing files, making, removing and renaming
// entries, and writing a file whole or not at all. Failures set errno, as
// the system does, so that a caller can tell a full disk from a read-only
// target. The calls made once an entry in a loop over a directory are
// inline, so that a listing of a million entries pays nothing for them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tovik::host {

// ---------------------------------------------------------------------------
// What an entry is
// ---------------------------------------------------------------------------

enum class file_kind : std::uint8_t {
    unknown,
    regular,
    directory,
    link,
    fifo,
    socket,
    character_device,
    block_device,
};

struct file_time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const file_time&) const = default;
};

// What the system says of an entry, in the terms the commands use.
struct file_status {
    file_kind kind = file_kind::unknown;
    std::uint32_t mode = 0; // the permission bits, 07777
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    file_time accessed;
    file_time modified;
    file_time changed;

    bool is_regular() const { return kind == file_kind::regular; }
    bool is_directory() const { return kind == file_kind::directory; }
    bool is_link() const { return kind == file_kind::link; }
    // One entry, whatever names lead to it.
    bool same_entry(const file_status& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator==(const file_status&) const = default;
};

// The permission bits of the owner, the group and the others.
inline constexpr std::uint32_t owner_may_write = 0200;
inline constexpr std::uint32_t anyone_may_write = 0222;

namespace file_system_detail {

inline file_kind kind_of_mode(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return file_kind::regular;
    case S_IFDIR:
        return file_kind::directory;
    case S_IFLNK:
        return file_kind::link;
    case S_IFIFO:
        return file_kind::fifo;
    case S_IFSOCK:
        return file_kind::socket;
    case S_IFCHR:
        return file_kind::character_device;
    case S_IFBLK:
        return file_kind::block_device;
    default:
        return file_kind::unknown;
    }
}

inline file_time time_of(const struct timespec& t) {
    return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::int64_t>(t.tv_nsec)};
}

inline file_status status_of(const struct stat& info) {
    file_status status;
    status.kind = kind_of_mode(info.st_mode);
    status.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    status.owner = static_cast<std::uint32_t>(info.st_uid);
    status.group = static_cast<std::uint32_t>(info.st_gid);
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.inode = static_cast<std::uint64_t>(info.st_ino);
    status.accessed = time_of(info.st_atim);
    status.modified = time_of(info.st_mtim);
    status.changed = time_of(info.st_ctim);
    return status;
}

inline std::optional<file_status> checked(int result, const struct stat& info) {
    if (result != 0) {
        return std::nullopt;
    }
    return status_of(info);
}

} // namespace file_system_detail

// The entry a path leads to, links followed; empty, with errno set, when
// there is none or it cannot be looked at.
inline std::optional<file_status> status_of(const std::string& path) {
    struct stat info {};
    return file_system_detail::checked(::stat(path.c_str(), &info), info);
}

// The entry at a path itself: a link there is the link.
inline std::optional<file_status> link_status_of(const std::string& path) {
    struct stat info {};
    return file_system_detail::checked(::lstat(path.c_str(), &info), info);
}

// The file open at a descriptor.
inline std::optional<file_status> status_of(int fd) {
    struct stat info {};
    return file_system_detail::checked(::fstat(fd, &info), info);
}

// A name in a directory held open, links followed, and the entry itself.
inline std::optional<file_status> status_at(int directory, const char* name) {
    struct stat info {};
    return file_system_detail::checked(::fstatat(directory, name, &info, 0), info);
}
inline std::optional<file_status> link_status_at(int directory, const char* name) {
    struct stat info {};
    return file_system_detail::checked(::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW),
                                       info);
}

// The kind a directory's listing gives an entry (its d_type); unknown when
// the file system does not say, and the entry must be looked at.
inline file_kind kind_of_listed(unsigned char type) {
    switch (type) {
    case DT_REG:
        return file_kind::regular;
    case DT_DIR:
        return file_kind::directory;
    case DT_LNK:
        return file_kind::link;
    case DT_FIFO:
        return file_kind::fifo;
    case DT_SOCK:
        return file_kind::socket;
    case DT_CHR:
        return file_kind::character_device;
    case DT_BLK:
        return file_kind::block_device;
    default:
        return file_kind::unknown;
    }
}

// The read-only attribute: no write permission for this user. The
// permission bits decide, also for the superuser, for whom the system would
// allow every write.
bool is_read_only(const file_status& status);
// The same for the entry at a path, not followed: a link is never read-only.
bool is_read_only(const std::string& path);

// Whether this user may add and remove names in a directory.
inline bool may_change_entries_of(const std::string& directory) {
    return ::access(directory.c_str(), W_OK | X_OK) == 0;
}

// The bytes free for this user on the file system that holds `path`.
std::optional<std::uint64_t> free_bytes(const std::string& path);

// ---------------------------------------------------------------------------
// Opening, reading and writing
// ---------------------------------------------------------------------------

// How a file is opened; they combine with |. Every descriptor is closed on
// exec and never becomes a controlling terminal.
enum open_flags : int {
    for_reading = O_RDONLY,
    for_writing = O_WRONLY,
    for_reading_and_writing = O_RDWR,
    creating = O_CREAT,
    appending = O_APPEND,
    truncating = O_TRUNC,
    // A link at the last name is refused (ELOOP), not followed.
    not_following = O_NOFOLLOW,
    // The open does not wait: for a FIFO's writer, or a device's carrier.
    without_waiting = O_NONBLOCK,
    only_a_directory = O_DIRECTORY,
};

// -1, with errno set, when it cannot be opened.
inline int open_file(const std::string& path, int flags, unsigned mode = 0666) {
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
}
inline int open_at(int directory, const char* name, int flags, unsigned mode = 0666) {
    return ::openat(directory, name, flags | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
}

inline void close_file(int fd) {
    ::close(fd);
}

// Makes reads of `fd` wait for their bytes again, after an open that did not.
inline void make_waiting(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// Whether `fd` writes at the end of its file, wherever its offset is.
inline bool is_appending(int fd) {
    return (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
}

// One read of up to `size` bytes: their count, 0 at the end, -1 with errno
// set (EINTR when a signal cut it short).
inline std::ptrdiff_t read_some(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

// The same at an offset of the file, which the descriptor's own offset
// does not follow; a read cut short by a signal is made again.
inline std::ptrdiff_t read_at(int fd, void* buffer, std::size_t size, std::int64_t offset) {
    ssize_t n = 0;
    do {
        n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

// The descriptor's offset in its file; -1 when it has none (a pipe).
inline std::int64_t position_of(int fd) {
    return ::lseek(fd, 0, SEEK_CUR);
}
inline bool seek_to_start(int fd) {
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

// Cuts the file open at `fd` to `size` bytes.
inline bool cut_to(int fd, std::int64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// One step of a copy between two descriptors in the kernel: the bytes
// moved, 0 at the end of `in`, -1 with errno set. EXDEV, EINVAL, ENOSYS,
// EOPNOTSUPP or EBADF say that this way cannot copy between these two.
std::ptrdiff_t copy_range(int in, int out, std::size_t size);
std::ptrdiff_t send_bytes(int in, int out, std::size_t size);

// Gives a file the access and modification times of another.
inline void set_times(int fd, const file_status& like) {
    const struct timespec times[2] = {
        {static_cast<time_t>(like.accessed.seconds), static_cast<long>(like.accessed.nanoseconds)},
        {static_cast<time_t>(like.modified.seconds), static_cast<long>(like.modified.nanoseconds)}};
    ::futimens(fd, times);
}

// Sets the permission bits of the entry at a path.
inline bool set_mode(const std::string& path, std::uint32_t mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// A copy of `fd` at the lowest free descriptor from `lowest` on, closed on
// exec; -1 when there is none.
inline int duplicate(int fd, int lowest) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
}
// Makes `to` a copy of `from` (closing what `to` held).
inline void duplicate_onto(int from, int to) {
    ::dup2(from, to);
}

// A new file without a name in the directory for temporary files ($TMPDIR,
// else /tmp), open for reading and writing, that goes with its last
// descriptor; -1 when none can be made.
int anonymous_file();

// ---------------------------------------------------------------------------
// Directories
// ---------------------------------------------------------------------------

namespace file_system_detail {

template <typename Take>
void take_entries(DIR* listing, Take& take) {
    while (const dirent* e = ::readdir(listing)) {
        if (!take(std::string_view(e->d_name), kind_of_listed(e->d_type))) {
            break;
        }
    }
    ::closedir(listing);
}

} // namespace file_system_detail

// Calls take(name, kind) for each entry of the directory open at `fd`,
// "." and ".." included, in the directory's own order, until take returns
// false; the kind is the listing's (unknown when it does not say). Each
// name ends in a zero byte. Closes `fd`. False, with errno set, when the
// directory could not be read.
template <typename Take>
bool for_each_entry(int fd, Take take) {
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    file_system_detail::take_entries(listing, take);
    return true;
}

// The same for a directory by its path.
template <typename Take>
bool for_each_entry(const std::string& directory, Take take) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return false;
    }
    file_system_detail::take_entries(listing, take);
    return true;
}

// Each returns false, with errno set, when the system refused.
inline bool make_directory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}
inline bool remove_directory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}
inline bool remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}
// A name of a directory held open: a file, or an empty directory.
inline bool remove_at(int directory, const char* name, bool is_directory) {
    return ::unlinkat(directory, name, is_directory ? AT_REMOVEDIR : 0) == 0;
}
// Gives an entry a new path, replacing what stands there.
inline bool rename_file(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}
// Gives an entry a new path where nothing stands: 0, EEXIST when something
// does, or another error number.
int rename_without_replacing(const std::string& from, const std::string& to);

// ---------------------------------------------------------------------------
// Files written whole
// ---------------------------------------------------------------------------

// A host directory held open, so that the names in it are found without
// walking its path again for each: a command over many files resolves
// each directory once.
class open_directory {
  public:
    explicit open_directory(std::string host_path);
    open_directory(const open_directory&) = delete;
    open_directory& operator=(const open_directory&) = delete;
    ~open_directory();

    // -1 when the directory could not be opened.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// A file that a command writes in place of another, or as a new one, whole
// or not at all. Its bytes go into a private file beside the target, in the
// target's directory: one without a name where the file system allows it,
// else under a hidden name locked while it is written. Only once it is
// complete and flushed does it take the target's name (linked in, or
// renamed over the old file), so that the target is either the old file or
// the new one, never a cut copy. A failure, Ctrl-C or the end of the object
// removes the new file. A kill leaves at most a hidden name, which the next
// command writing in that directory clears away (see clear_leftovers).
class whole_file {
  public:
    whole_file() = default;
    whole_file(const whole_file&) = delete;
    whole_file& operator=(const whole_file&) = delete;
    ~whole_file() {
        discard();
        release_directory();
    }

    // Starts the new file for `target`, or for `name` in a directory held
    // open (which must outlast this). A link is written through: the file
    // it leads to is replaced. A pipe or a device there is written
    // directly. False, with errno set, when it cannot be made (EACCES for a
    // directory or a read-only file).
    bool open(const std::string& target);
    // `missing` says that the target is not there, as in a directory this
    // command made (a target there all the same is replaced).
    bool open(const open_directory& directory, const std::string& name, bool missing = false);
    int fd() const { return fd_; }
    // Whether it is a new regular file (not a pipe or device written as it
    // is).
    bool is_new_file() const { return kind_ == kind::unnamed || kind_ == kind::named; }

    // Flushes the new file and gives it the target's name; it keeps the
    // mode of the file it replaces. False, with errno set, when it fails;
    // the new file is gone then.
    bool commit();

    // Removes the new file; the target stays as it was.
    void discard();

  private:
    // Goes on once the target's directory is open; `known` is the target's
    // status when it is there (no link), none when it is missing.
    bool start(const file_status* known);
    bool put_in_place();
    void release_directory();

    // How the new file is held: a pipe or device written directly, a file
    // without a name (linked in once whole), or one under a hidden name.
    enum class kind { none, direct, unnamed, named } kind_ = kind::none;
    int directory_fd_ = -1;
    bool owns_directory_ = false;
    std::string directory_;
    std::string name_;
    std::string temporary_; // the hidden name of a named one, in the directory
    int fd_ = -1;
    bool replaces_ = false;
    std::uint32_t kept_mode_ = 0;
    std::uint32_t kept_owner_ = 0;
    std::uint32_t kept_group_ = 0;
};

// Removes what a killed command left of its new files in a host directory:
// hidden names of whole_file that no running command holds. Each directory
// is looked at once in a run of the program.
void clear_leftovers(const std::string& host_dir);

// Whether a host name is one that whole_file gives its new files.
bool is_leftover_name(std::string_view host_name);

} // namespace tovik::host
