#include "interpreter/program_search.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "dos/codepage.h"
#include "host/dos_drives.h"
#include "host/file_system.h"
#include "host/private_directory.h"
#include "host/system.h"
#include "interpreter/batch.h"
#include "interpreter/file_access.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"

namespace tovik::interpreter {

namespace {

// The names a directory is asked for, best first.
std::vector<std::string> candidates(std::string_view name) {
    std::string_view extension = extension_of(name);
    for (std::string_view own : {"COM", "EXE", "BAT"}) {
        if (equal_ignoring_case(extension, own)) {
            return {std::string(name)};
        }
    }
    std::string base(name);
    return {base + ".COM", base + ".EXE", base + ".BAT", base};
}

bool usable(const std::string& host_path) {
    if (is_batch_path(host_path)) {
        auto info = host::status_of(host_path);
        return info && info->is_regular();
    }
    return host::is_executable_file(host_path);
}

// ASCII case only, as DOS folds names.
bool same_name(std::string_view a, std::string_view b) {
    return equal_ignoring_case(a, b);
}

// ---- The names of a PATH directory ----
//
// Reading a directory such as /usr/bin costs more than the rest of a
// program's start, and every interpreter the browser starts would read it
// again. So a PATH directory's names, once read, are kept while it stays as
// it was: in this process, and in C:\Swap when that is a private mount of
// its own (as the browser sets it up), where the interpreters that follow
// find them. A directory "stays as it was" while its identity and its
// modification and change times do; a name added, removed or renamed in it
// changes them. File times come from a coarse clock, so a change just after
// a read could leave them as they were: names are kept only when the
// directory had not changed for a while before the read.

constexpr std::string_view kept_mark = "tovik-path-names-1";

struct directory_state {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
    bool operator==(const directory_state&) const = default;
};

directory_state state_of(const host::file_status& info) {
    return {info.device,           info.inode,
            info.modified.seconds, info.modified.nanoseconds,
            info.changed.seconds,  info.changed.nanoseconds};
}

struct kept_names {
    directory_state state;
    std::vector<std::string> names;
};

// The names read in this process, by directory.
std::map<std::string, kept_names>& names_read() {
    static std::map<std::string, kept_names> read;
    return read;
}

// C:\Swap when it is mounted apart and private to this user, else empty.
std::string private_swap() {
    for (const auto& m : host::mounts()) {
        if (m.dos_prefix != "C:\\SWAP") {
            continue;
        }
        if (host::is_private(m.host_dir)) {
            return m.host_dir;
        }
    }
    return {};
}

std::string kept_file(const std::string& swap, const std::string& dir) {
    char name[40];
    std::snprintf(name, sizeof name, "/path-%016zx.lst", std::hash<std::string>{}(dir));
    return swap + name;
}

template <typename T>
void put_number(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool take_number(std::string_view& in, T& value) {
    if (in.size() < sizeof value) {
        return false;
    }
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(sizeof value);
    return true;
}

// The kept record: the mark, the directory's path and state, then its
// names, each after its length.
std::string record_of(const std::string& dir, const kept_names& kept) {
    std::string out(kept_mark);
    put_number(out, static_cast<std::uint32_t>(dir.size()));
    out += dir;
    put_number(out, kept.state);
    put_number(out, static_cast<std::uint32_t>(kept.names.size()));
    for (const auto& name : kept.names) {
        put_number(out, static_cast<std::uint16_t>(name.size()));
        out += name;
    }
    return out;
}

// The names of a record of this directory in this state; nothing when the
// record is of another, is damaged, or is cut short.
std::optional<std::vector<std::string>> names_of_record(std::string_view in, const std::string& dir,
                                                        const directory_state& now) {
    std::uint32_t length = 0;
    directory_state state;
    std::uint32_t count = 0;
    if (in.substr(0, kept_mark.size()) != kept_mark) {
        return std::nullopt;
    }
    in.remove_prefix(kept_mark.size());
    if (!take_number(in, length) || in.substr(0, length) != dir || length != dir.size()) {
        return std::nullopt;
    }
    in.remove_prefix(length);
    if (!take_number(in, state) || !(state == now) || !take_number(in, count) ||
        count > in.size() / sizeof(std::uint16_t)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint16_t size = 0;
        if (!take_number(in, size) || size == 0 || size > in.size()) {
            return std::nullopt;
        }
        names.emplace_back(in.substr(0, size));
        in.remove_prefix(size);
    }
    if (!in.empty()) {
        return std::nullopt;
    }
    return names;
}

std::optional<std::string> read_small_file(const std::string& path) {
    int fd = host::open_file(path, host::for_reading | host::not_following);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> content;
    if (auto info = host::status_of(fd); info && info->is_regular() && info->size < (64 << 20)) {
        std::string data(static_cast<std::size_t>(info->size), '\0');
        std::size_t done = 0;
        while (done < data.size()) {
            std::ptrdiff_t n = host::read_some(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (done == data.size()) {
            content = std::move(data);
        }
    }
    host::close_file(fd);
    return content;
}

// Every name of the directory, as readdir gives them.
std::optional<std::vector<std::string>> scan(const std::string& dir) {
    std::vector<std::string> names;
    if (!host::for_each_entry(dir, [&](std::string_view name, host::file_kind) {
            names.emplace_back(name);
            return true;
        })) {
        return std::nullopt;
    }
    return names;
}

// A name added, removed or renamed later gives the directory a later
// modification time than one this old.
bool settled(const directory_state& state) {
    return changed_long_ago(state.modified_seconds);
}

// The names of a PATH directory: kept ones while it stays as it was, else
// read afresh (and kept when it has settled). Null when it cannot be read.
// swap is private_swap(), or empty. The names stay in this process's keeping,
// or, when they are not to be kept, in `unkept`; they are not copied, since
// a directory such as /usr/bin has thousands.
const std::vector<std::string>* names_in(const std::string& dir, const std::string& swap,
                                         std::vector<std::string>& unkept) {
    auto info = host::status_of(dir);
    if (!info || !info->is_directory()) {
        return nullptr;
    }
    const directory_state now = state_of(*info);
    auto& read = names_read();
    if (auto found = read.find(dir); found != read.end() && found->second.state == now) {
        return &found->second.names;
    }
    if (!swap.empty()) {
        if (auto record = read_small_file(kept_file(swap, dir))) {
            if (auto names = names_of_record(*record, dir, now)) {
                kept_names& kept = read[dir];
                kept = {now, std::move(*names)};
                return &kept.names;
            }
        }
    }
    auto names = scan(dir);
    auto after = names ? host::status_of(dir) : std::nullopt;
    if (!after || !(state_of(*after) == now) || !settled(now)) {
        if (!names) {
            return nullptr;
        }
        unkept = std::move(*names);
        return &unkept;
    }
    kept_names& kept = read[dir];
    kept = {now, std::move(*names)};
    if (!swap.empty()) {
        // Best effort: without the record the next interpreter reads the
        // directory itself.
        host::replace_file_privately(kept_file(swap, dir), record_of(dir, kept));
    }
    return &kept.names;
}

// The best of the candidates in one host directory: an earlier candidate
// wins, and for one candidate the name spelt exactly as asked.
std::optional<std::string> search_host_directory(const std::string& dir,
                                                 const std::vector<std::string>& wanted,
                                                 const std::string& swap) {
    std::vector<std::string> unkept;
    const std::vector<std::string>* names = names_in(dir, swap, unkept);
    if (names == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> exact(wanted.size());
    std::vector<std::vector<std::string>> folded(wanted.size());
    for (std::string_view host_name : *names) {
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            if (host_name.size() != wanted[k].size()) {
                continue;
            }
            if (host_name == wanted[k]) {
                exact[k] = host_name;
            } else if (same_name(host_name, wanted[k])) {
                folded[k].emplace_back(host_name);
            }
        }
    }
    std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (!exact[k].empty() && usable(prefix + exact[k])) {
            return prefix + exact[k];
        }
        std::sort(folded[k].begin(), folded[k].end());
        for (const auto& host_name : folded[k]) {
            if (usable(prefix + host_name)) {
                return prefix + host_name;
            }
        }
    }
    return std::nullopt;
}

// The entries of PATH that are searched: absolute host directories only.
// An empty entry, "." or any relative one would stand for the current
// directory, which is searched last of all and never ahead of PATH.
std::vector<std::string> search_path() {
    const char* value = std::getenv("PATH");
    std::string list = value != nullptr ? value : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> dirs;
    for (std::string_view dir : host::split_at(list, ':')) {
        if (!dir.empty() && dir[0] == '/') {
            dirs.emplace_back(dir);
        }
    }
    return dirs;
}

std::optional<std::string> search_dos_directory(std::string_view directory,
                                                const std::vector<std::string>& wanted) {
    // The DOS layer finds names without regard to case, and aliases.
    for (const auto& name : wanted) {
        if (auto host_path = host_path_of(join_dos(directory, name));
            host_path && usable(*host_path)) {
            return host_path;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> find_program(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    if (name.find('\\') != std::string_view::npos || drive_letter_of(name) != 0) {
        split_path parts = split_last_name(name);
        if (parts.name.empty()) {
            return std::nullopt;
        }
        return search_dos_directory(parts.directory, candidates(parts.name));
    }
    std::vector<std::string> wanted;
    for (const auto& candidate : candidates(name)) {
        wanted.push_back(host::cp437_to_utf8(candidate));
    }
    const std::string swap = private_swap();
    for (const auto& dir : search_path()) {
        if (auto found = search_host_directory(dir, wanted, swap)) {
            return found;
        }
    }
    std::vector<std::string> dos_wanted = candidates(name);
    return search_dos_directory("", dos_wanted);
}

} // namespace tovik::interpreter
