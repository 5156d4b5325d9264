// The on-disk index of a large directory's DOS names, kept in the private
// scratch directory (C:\Swap), and the checks that it is still valid for
// the directory as it is now.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "host/dos_drives.h"
#include "host/dos_names_detail.h"
#include "host/name_lookup.h"
#include "host/private_directory.h"
#include "host/system.h"

namespace tovik::host {

namespace dos_names_detail {

bool same_directory(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_nlink == b.st_nlink && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool settled(const struct stat& info, const timespec& read_start) {
    std::int64_t margin_ns = info.st_ctim.tv_nsec == 0 ? 2'000'000'000 : 50'000'000;
    std::int64_t changed = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec;
    std::int64_t started = read_start.tv_sec * 1'000'000'000LL + read_start.tv_nsec;
    return changed < started - margin_ns;
}

bool read_exactly(int fd, void* out, std::size_t size, std::uint64_t at) {
    auto* into = static_cast<char*>(out);
    while (size > 0) {
        ssize_t got = pread(fd, into, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        into += got;
        size -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace dos_names_detail

using namespace dos_names_detail;

namespace {

std::size_t padded(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

constexpr char index_magic[8] = {'T', 'O', 'V', 'N', 'A', 'M', 'E', '5'};
constexpr int indexes_kept = 4;

struct index_header {
    char magic[8];
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t size;
    std::uint64_t links;
    std::int64_t change_seconds;
    std::int64_t change_nanoseconds;
    std::int64_t modify_seconds;
    std::int64_t modify_nanoseconds;
    std::uint64_t path_length;
    std::uint64_t count;
    std::uint64_t aliased_count;
    std::uint64_t arena_size;
    std::uint64_t aliases_size;
};

// The parts of an index after its header: the path, the order values and
// the aliased entries' values, where the blocks of aliased names start, the
// aliased names, and the records; each part padded to 8 bytes.
struct index_layout {
    std::size_t path_bytes;
    std::size_t order_bytes;
    std::size_t restart_bytes;
    std::size_t aliases_bytes;
    std::size_t arena_bytes;

    explicit index_layout(const index_header& h)
        : path_bytes(padded(h.path_length)), order_bytes(padded((h.count + h.aliased_count) * 4)),
          restart_bytes(padded((h.aliased_count + 15) / 16 * 4)),
          aliases_bytes(padded(h.aliases_size)), arena_bytes(h.arena_size) {}
    std::size_t total() const {
        return path_bytes + order_bytes + restart_bytes + aliases_bytes + arena_bytes;
    }
};

void describe(index_header& header, const struct stat& info) {
    header.device = static_cast<std::uint64_t>(info.st_dev);
    header.inode = static_cast<std::uint64_t>(info.st_ino);
    header.size = static_cast<std::uint64_t>(info.st_size);
    header.links = static_cast<std::uint64_t>(info.st_nlink);
    header.change_seconds = info.st_ctim.tv_sec;
    header.change_nanoseconds = info.st_ctim.tv_nsec;
    header.modify_seconds = info.st_mtim.tv_sec;
    header.modify_nanoseconds = info.st_mtim.tv_nsec;
}

} // namespace

// The private scratch directory: what C:\Swap stands for, a mount of its own
// or a directory of drive C, when it is a directory of this user's that
// nobody else may enter. Found once for each DOS_MOUNTS and kept while it
// stays such a directory. When C:\Swap is no mount of its own and there is
// none, it is not looked for again while DOS_MOUNTS, drive C's root and what
// C:\Swap named stay as they were: finding it reads the root.
std::optional<std::string> dos_names_detail::scratch_directory() {
    struct looked {
        std::string mounts;
        struct stat root {};
        std::string swap; // empty when C:\Swap named nothing
        struct stat swap_info {};
    };
    static std::string found_for;
    static std::string found;
    static std::optional<looked> in_vain;
    // Finding C:\Swap walks drive C's root, which asks for an index in turn.
    static bool finding = false;
    const char* given = std::getenv("DOS_MOUNTS");
    std::string mounts_now = given == nullptr ? std::string() : std::string(given);
    if (!found.empty() && found_for == mounts_now && is_private(found)) {
        return found;
    }
    if (finding) {
        return std::nullopt;
    }
    bool own_mount = std::any_of(mounts().begin(), mounts().end(),
                                 [](const mount& m) { return m.dos_prefix == "C:\\SWAP"; });
    looked now;
    now.mounts = mounts_now;
    auto root = own_mount ? std::nullopt : dos_to_host("C:\\");
    bool root_known = root && stat(root->c_str(), &now.root) == 0;
    if (root_known && in_vain && in_vain->mounts == now.mounts &&
        same_directory(in_vain->root, now.root)) {
        struct stat swap_info {};
        bool same_swap = in_vain->swap.empty() || (stat(in_vain->swap.c_str(), &swap_info) == 0 &&
                                                   same_directory(in_vain->swap_info, swap_info));
        if (same_swap) {
            return std::nullopt;
        }
    }
    finding = true;
    auto swap = dos_to_host("C:\\SWAP");
    finding = false;
    found.clear();
    in_vain.reset();
    if (!swap || !is_private(*swap)) {
        if (root_known) {
            if (swap && stat(swap->c_str(), &now.swap_info) == 0) {
                now.swap = *swap;
            }
            in_vain = std::move(now);
        }
        return std::nullopt;
    }
    found_for = std::move(mounts_now);
    found = *swap;
    return found;
}

namespace {

std::string index_name(std::string_view host_dir) {
    return scratch_file_name("names-", host_dir, ".idx");
}

bool write_all(int fd, const void* data, std::size_t size) {
    return host::write_all(fd, {static_cast<const char*>(data), size});
}

// Keeps the newest few indexes, so that a walk through many large
// directories does not fill the scratch directory.
void remove_old_indexes(const std::string& scratch) {
    DIR* dir = opendir(scratch.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::pair<std::int64_t, std::string>> found;
    while (const dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() == 26 && name.substr(0, 6) == "names-" && name.substr(22) == ".idx") {
            struct stat info {};
            if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                found.emplace_back(info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
                                   std::string(name));
            }
        }
    }
    if (found.size() > static_cast<std::size_t>(indexes_kept)) {
        std::sort(found.begin(), found.end());
        for (std::size_t k = 0; k + indexes_kept < found.size(); ++k) {
            unlinkat(dirfd(dir), found[k].second.c_str(), 0);
        }
    }
    closedir(dir);
}

} // namespace

namespace dos_names_detail {

struct index_writing {
    std::string scratch;
    std::string temporary;
    std::string host_dir;
    int fd = -1;
    index_header header{};
    directory_parts parts{};
    bool written = false;
};

void index_writing_end::operator()(index_writing* w) const {
    delete w;
}

index_in_writing begin_index(const std::string& host_dir, const struct stat& info,
                             const directory_parts& parts) {
    auto scratch = scratch_directory();
    if (!scratch || *scratch == host_dir) {
        return nullptr;
    }
    index_in_writing w(new index_writing);
    index_header& header = w->header;
    std::memcpy(header.magic, index_magic, sizeof index_magic);
    describe(header, info);
    header.path_length = host_dir.size();
    header.count = parts.count;
    header.aliased_count = parts.aliased_count;
    header.arena_size = parts.arena_size;
    header.aliases_size = parts.aliases_size;
    std::size_t total = sizeof header + index_layout(header).total();
    // Room for the listing comes first: an index is only a saving.
    struct statvfs disk {};
    if (statvfs(scratch->c_str(), &disk) != 0 ||
        static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < 4 * total + (64u << 20)) {
        return nullptr;
    }
    w->temporary = join_host(*scratch, "names-XXXXXX");
    w->fd = mkostemp(w->temporary.data(), O_CLOEXEC);
    if (w->fd < 0) {
        return nullptr;
    }
    w->scratch = *scratch;
    w->host_dir = host_dir;
    w->parts = parts;
    return w;
}

void write_index(index_writing& w) {
    static const char zeros[8] = {};
    int fd = w.fd;
    auto part = [fd](const void* data, std::size_t size, std::size_t padded_size) {
        return write_all(fd, data, size) && write_all(fd, zeros, padded_size - size);
    };
    const directory_parts& parts = w.parts;
    index_layout layout(w.header);
    w.written = write_all(fd, &w.header, sizeof w.header) &&
                part(w.host_dir.data(), w.host_dir.size(), layout.path_bytes) &&
                write_all(fd, parts.order, parts.count * sizeof(std::uint32_t)) &&
                part(parts.aliased, parts.aliased_count * sizeof(std::uint32_t),
                     layout.order_bytes - parts.count * sizeof(std::uint32_t)) &&
                part(parts.restarts, (parts.aliased_count + 15) / 16 * sizeof(std::uint32_t),
                     layout.restart_bytes) &&
                part(parts.aliases, parts.aliases_size, layout.aliases_bytes) &&
                write_all(fd, parts.arena, parts.arena_size);
    w.written = close(fd) == 0 && w.written;
    w.fd = -1;
}

void end_index(index_writing& w) {
    if (w.fd >= 0) {
        close(w.fd);
        w.fd = -1;
    }
    if (!w.written ||
        rename(w.temporary.c_str(), join_host(w.scratch, index_name(w.host_dir)).c_str()) != 0) {
        unlink(w.temporary.c_str());
        return;
    }
    remove_old_indexes(w.scratch);
}

std::string scratch_file_name(std::string_view prefix, std::string_view host_dir,
                              std::string_view suffix) {
    std::uint64_t hash = fnv1a(host_dir);
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(prefix);
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += digits[(hash >> shift) & 15];
    }
    name += suffix;
    return name;
}

void remove_index(const std::string& host_dir) {
    if (auto scratch = scratch_directory()) {
        unlink(join_host(*scratch, index_name(host_dir)).c_str());
    }
}

void save_index(const std::string& host_dir, const struct stat& info,
                const directory_parts& parts) {
    if (auto w = begin_index(host_dir, info, parts)) {
        write_index(*w);
        end_index(*w);
    }
}

} // namespace dos_names_detail

namespace {

// A regular file of this user's that nobody else may write, long enough to
// hold an index header.
bool is_own_index(int fd, struct stat& info) {
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 022) == 0 &&
           static_cast<std::size_t>(info.st_size) >= sizeof(index_header);
}

// The header of an index made from the directory as it is now (`now`),
// for a path of `path_length` bytes, with counts that fit the `size` bytes
// that follow it.
bool header_matches(const index_header& header, const struct stat& now, std::size_t path_length,
                    std::size_t size) {
    index_header expected{};
    describe(expected, now);
    return std::memcmp(header.magic, index_magic, sizeof index_magic) == 0 &&
           header.device == expected.device && header.inode == expected.inode &&
           header.size == expected.size && header.links == expected.links &&
           header.change_seconds == expected.change_seconds &&
           header.change_nanoseconds == expected.change_nanoseconds &&
           header.modify_seconds == expected.modify_seconds &&
           header.modify_nanoseconds == expected.modify_nanoseconds &&
           header.path_length == path_length && header.count <= size / 4 &&
           header.aliased_count <= header.count && header.arena_size <= size &&
           header.aliases_size <= size && header.aliases_size < (std::uint64_t{1} << 32);
}

} // namespace

std::optional<dos_directory> dos_directory::from_index(const std::string& host_dir) {
    ++directory_looks;
    auto scratch = scratch_directory();
    struct stat now {};
    if (!scratch || stat(host_dir.c_str(), &now) != 0) {
        return std::nullopt;
    }
    dos_directory d;
    d.index_fd_.reset(
        open(join_host(*scratch, index_name(host_dir)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    index_header header{};
    // Only a file of ours that nobody else may write, made from this
    // directory as it is now.
    if (d.index_fd_.get() < 0 || !is_own_index(d.index_fd_.get(), info) ||
        !read_exactly(d.index_fd_.get(), &header, sizeof header, 0)) {
        return std::nullopt;
    }
    std::size_t size = static_cast<std::size_t>(info.st_size) - sizeof header;
    if (!header_matches(header, now, host_dir.size(), size)) {
        return std::nullopt;
    }
    index_layout layout(header);
    std::string path(host_dir.size(), '\0');
    if (layout.total() != size ||
        !read_exactly(d.index_fd_.get(), path.data(), path.size(), sizeof header) ||
        path != host_dir) {
        return std::nullopt;
    }
    d.count_ = header.count;
    d.aliased_count_ = header.aliased_count;
    d.arena_size_ = header.arena_size;
    d.aliases_size_ = header.aliases_size;
    d.index_order_at_ = sizeof header + layout.path_bytes;
    d.index_restarts_at_ = d.index_order_at_ + layout.order_bytes;
    d.index_aliases_at_ = d.index_restarts_at_ + layout.restart_bytes;
    d.index_arena_at_ = d.index_aliases_at_ + layout.aliases_bytes;
    return d;
}

} // namespace tovik::host
