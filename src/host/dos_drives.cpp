// Drives and DOS paths on this host: the mount table, the walk from a DOS
// path to a host path and back, and the current directory of each drive.
#include "host/dos_drives.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/codepage.h"
#include "host/name_lookup.h"
#include "host/system.h"

namespace tovik::host {

namespace {

// Holds mounts split at ";", each a DOS prefix, "=", and an absolute host directory, as in
// "C:\=/home/u;D:\=/srv/d"; parse_mount drops entries that do not fit.
constexpr const char* mounts_variable = "DOS_MOUNTS";

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ---- Host paths ----

std::optional<std::string> host_cwd() {
    std::string buffer(PATH_MAX, '\0');
    // getcwd fails with ERANGE when the path does not fit, so the buffer doubles until it does;
    // any other error, such as a removed directory, gives nullopt.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
    // getcwd ends the path with a NUL, so cutting there drops the unused rest of the buffer.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

// The names of an absolute host path, with "." and ".." taken out lexically.
std::vector<std::string> host_parts(std::string_view path) {
    // Done by hand rather than with std::filesystem's lexically_normal, which
    // gives the same names at about nine times the cost, on every path the
    // DOS layer resolves.
    std::vector<std::string> parts;
    for (std::string_view part : split_at(path, '/')) {
        if (part == "..") {
            // ".." at the root is dropped, so "/../a" gives just "a". Links are not consulted:
            // "/a/link/.." gives "a" wherever link points.
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
    }
    return parts;
}

// Joins the first count names into an absolute path; count must not exceed parts.size(). No names
// at all gives "/", so the result is never empty.
std::string host_path_of(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t k = 0; k < count; ++k) {
        path += '/';
        path += parts[k];
    }
    return path.empty() ? "/" : path;
}

// stat follows links, so a link to a directory counts as one, while a dangling link or any failure
// to stat gives false.
bool is_directory(const std::string& host_path) {
    struct stat info {};
    return stat(host_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// ---- The mount table ----

struct mount_entry {
    mount given;
    char drive = 'C';
    std::vector<std::string> prefix;    // DOS names after the drive root, upper case
    std::vector<std::string> host;      // names of host_dir
    // Both spellings are kept because getcwd reports a path with links resolved while a caller may
    // pass the path as mounted; match_host tries each.
    std::vector<std::string> real_host; // the same with links resolved
};

// Splits a DOS path tail at "\" (and "/", which DOS takes as well).
std::vector<std::string> dos_parts(std::string_view tail) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= tail.size()) {
        std::size_t end = tail.find_first_of("\\/", at);
        if (end == std::string_view::npos) {
            end = tail.size();
        }
        // Empty names are skipped, so leading, doubled and trailing separators vanish: "\A\\B/"
        // gives "A" and "B".
        if (end > at) {
            parts.emplace_back(tail.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

// Reads one "prefix=directory" entry and normalises both sides, so later code can compare whole
// names. For example "d:/games/./old=/srv//old/" becomes prefix "D:\GAMES\OLD" and host_dir
// "/srv/old". Any part that does not fit rejects the whole entry.
std::optional<mount> parse_mount(std::string_view entry) {
    // The split is at the first "=", so the host directory may itself contain "=".
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    // Only the DOS side is converted to code page 437; the host side keeps its bytes, since it is
    // compared with and handed to the host as is.
    std::string dos = utf8_to_cp437(entry.substr(0, equals));
    std::string_view host = entry.substr(equals + 1);
    if (dos.size() < 2 || !is_letter(dos[0]) || dos[1] != ':' || host.empty() || host[0] != '/') {
        return std::nullopt;
    }
    mount result;
    // The prefix starts as a drive root ending in "\"; the first flag below keeps a second "\"
    // from following it. A root mount therefore ends in "\" and a deeper one does not, which
    // dos_of_host allows for.
    result.dos_prefix = {dos_upper(dos[0]), ':', '\\'};
    bool first = true;
    for (const auto& part : dos_parts(std::string_view(dos).substr(2))) {
        if (part == ".") {
            continue;
        }
        if (part == ".." || part.find_first_of("*?:") != std::string::npos) {
            return std::nullopt;
        }
        if (!first) {
            result.dos_prefix += '\\';
        }
        result.dos_prefix += dos_upper(part);
        first = false;
    }
    std::vector<std::string> host_names = host_parts(host);
    result.host_dir = host_path_of(host_names, host_names.size());
    return result;
}

// Mounts and entries are built together by table(), one entry per mount in the same order.
// References and entry pointers taken from here hold only until a changed variable causes a
// rebuild.
struct mount_table {
    bool built = false;
    std::string key;
    std::vector<mount> mounts;
    std::vector<mount_entry> entries;
};

// The table follows DOS_MOUNTS: it is built again whenever the variable has
// changed since (prepare_dos_machine and tests set it).
const mount_table& table() {
    static mount_table current;
    const char* value = std::getenv(mounts_variable);
    // The leading "=" tells a variable set to nothing from one that is not set: the keys are "="
    // and "". The built flag is still needed, as an unset variable's key equals the initial empty
    // key.
    std::string key = value == nullptr ? std::string() : std::string("=") + value;
    if (current.built && current.key == key) {
        return current;
    }
    current.built = true;
    current.key = key;
    current.mounts = value == nullptr ? std::vector<mount>{} : parse_mounts(value);
    // With no usable mount the whole host tree becomes C:, so the table always has at least one
    // entry; current_drive relies on this when it takes front().
    if (current.mounts.empty()) {
        current.mounts.push_back({"C:\\", "/"});
    }
    current.entries.clear();
    for (const auto& m : current.mounts) {
        mount_entry entry;
        entry.given = m;
        entry.drive = m.dos_prefix[0];
        std::vector<std::string> names = dos_parts(std::string_view(m.dos_prefix).substr(2));
        entry.prefix = names;
        entry.host = host_parts(m.host_dir);
        // Links are resolved once, when the table is built, so a link changed later goes unnoticed
        // until the variable changes. If the directory cannot be resolved, the plain names serve
        // for both spellings.
        char* real = realpath(m.host_dir.c_str(), nullptr);
        entry.real_host = real != nullptr ? host_parts(real) : entry.host;
        std::free(real);
        current.entries.push_back(std::move(entry));
    }
    return current;
}

// ---- Drive state ----

struct drive_state {
    // Zero means that no drive is recorded, and current_drive then works it out from the process's
    // directory.
    char current = 0;
    std::map<char, std::string> directories; // host paths of the other drives
};

// Keeps a host path from breaking the variable's format: ";" separates items and "%" starts an
// escape, so "/a;b%" is stored as "/a%3Bb%25".
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == ';') {
            out += c == '%' ? "%25" : "%3B";
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes escape in a single pass, so an escaped "%" is not read again: "%253B" gives "%3B", not
// ";". Other "%" sequences are kept as they stand.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text.substr(k, 3) == "%25") {
            out += '%';
            // The loop's own increment skips the third character of the escape.
            k += 2;
        } else if (text.substr(k, 3) == "%3B") {
            out += ';';
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

// The variable reads "C;D=/srv/d/work;E=/mnt/e": the current drive, then the
// current directory of each other drive as a host path.
drive_state read_drive_state() {
    drive_state state;
    const char* value = std::getenv(drive_state_variable);
    if (value == nullptr) {
        return state;
    }
    bool first = true;
    for (std::string_view item : split_at(value, ';')) {
        // A lone letter counts as the current drive only in first place. Later items need a
        // letter, "=" and an absolute path; others are ignored, and a repeated drive keeps its
        // last path.
        if (first && item.size() == 1 && is_letter(item[0])) {
            state.current = dos_upper(item[0]);
        } else if (item.size() > 2 && is_letter(item[0]) && item[1] == '=' && item[2] == '/') {
            state.directories[dos_upper(item[0])] = unescape(item.substr(2));
        }
        first = false;
    }
    return state;
}

// Replaces the variable with the given state, so callers read the whole state, change it and write
// it back. Being in the environment, it also reaches programs started with that environment.
void write_drive_state(const drive_state& state) {
    std::string value;
    // With no current drive the value starts with ";", as in ";D=/srv/d", which read_drive_state
    // reads back as drive 0.
    if (state.current != 0) {
        value += state.current;
    }
    for (const auto& [drive, directory] : state.directories) {
        value += ';';
        value += drive;
        value += '=';
        value += escape(directory);
    }
    setenv(drive_state_variable, value.c_str(), 1);
}

// ---- From host to DOS ----

struct host_match {
    const mount_entry* entry = nullptr;
    std::size_t length = 0; // names of the host path covered by the mount
};

// Compares whole names, case included, so "/srv/data" does not lie under "/srv/d". An empty
// prefix, from a mount of "/", fits every path.
bool starts_with(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
    if (prefix.size() > parts.size()) {
        return false;
    }
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        if (parts[k] != prefix[k]) {
            return false;
        }
    }
    return true;
}

// The mount whose host directory is the longest prefix of the path; on a tie
// the preferred drive wins. With only_preferred, other drives are not asked.
host_match match_host(const std::vector<std::string>& parts, char preferred, bool only_preferred) {
    host_match best;
    for (const auto& entry : table().entries) {
        if (only_preferred && entry.drive != preferred) {
            continue;
        }
        for (const auto* dir : {&entry.host, &entry.real_host}) {
            if (!starts_with(parts, *dir)) {
                continue;
            }
            // The null test is needed because a mount of "/" matches with length 0, which is not
            // greater than the initial length.
            bool longer = best.entry == nullptr || dir->size() > best.length;
            // On a tie between drives that are not preferred, the earlier entry in the table
            // stays.
            bool preferred_tie = best.entry != nullptr && dir->size() == best.length &&
                                 entry.drive == preferred && best.entry->drive != preferred;
            if (longer || preferred_tie) {
                best = {&entry, dir->size()};
            }
        }
    }
    return best;
}

std::optional<std::string> dos_of_host(std::string_view host_path, char preferred,
                                       bool only_preferred) {
    std::string absolute(host_path);
    if (absolute.empty() || absolute[0] != '/') {
        auto cwd = host_cwd();
        if (!cwd) {
            return std::nullopt;
        }
        // A relative path is taken from the process's directory; an empty one thus stands for that
        // directory itself.
        absolute = join_host(*cwd, absolute);
    }
    std::vector<std::string> parts = host_parts(absolute);
    host_match match = match_host(parts, preferred, only_preferred);
    if (match.entry == nullptr) {
        return std::nullopt;
    }
    std::string dos = match.entry->given.dos_prefix;
    // The walk starts from the path's own spelling of the mount directory and moves down in step
    // with the DOS path, since dos_name needs the host directory that holds each name.
    std::string dir = host_path_of(parts, match.length);
    for (std::size_t k = match.length; k < parts.size(); ++k) {
        if (dos.back() != '\\') {
            dos += '\\';
        }
        dos += dos_name(dir, parts[k]);
        dir = join_host(dir, parts[k]);
    }
    return dos;
}

// ---- From DOS to host ----

struct dos_location {
    char drive = 'C';
    std::vector<std::string> parts; // names after the drive root, as given
};

// An absolute DOS location: the drive, and the path taken from the drive's
// root or its current directory, with "." and ".." taken out (".." stops at
// the root, as on DOS).
std::optional<dos_location> locate(std::string_view dos_path) {
    if (dos_path.empty()) {
        return std::nullopt;
    }
    dos_location location;
    std::string_view tail = dos_path;
    if (dos_path.size() >= 2 && dos_path[1] == ':' && is_letter(dos_path[0])) {
        location.drive = dos_upper(dos_path[0]);
        tail = dos_path.substr(2);
    } else {
        location.drive = current_drive();
    }
    // Tested before the drive's directory is asked for, because drive_directory would answer with
    // a root even for a letter that has no mount.
    if (!is_valid_drive(location.drive)) {
        return std::nullopt;
    }
    // Without a leading separator the path starts at the drive's current directory. With D: at
    // "D:\SRC", "D:work\..\x" starts as SRC, adds and drops work, and ends as SRC, x.
    if (tail.empty() || (tail[0] != '\\' && tail[0] != '/')) {
        std::string base = drive_directory(location.drive);
        location.parts = dos_parts(std::string_view(base).substr(2));
    }
    for (auto& part : dos_parts(tail)) {
        if (part == "..") {
            if (!location.parts.empty()) {
                location.parts.pop_back();
            }
        } else if (part != ".") {
            location.parts.push_back(std::move(part));
        }
    }
    return location;
}

struct dos_match {
    const mount_entry* entry = nullptr;
    std::size_t length = 0; // names of the location covered by the mount prefix
};

// Picks the mount with the longest prefix that fits, ignoring case. With mounts at "C:\" and
// "C:\GAMES", "c:\games\doom" takes the second with length 1, leaving "doom" to be looked up. Of
// equal prefixes the first wins.
dos_match match_dos(const dos_location& location) {
    dos_match best;
    for (const auto& entry : table().entries) {
        if (entry.drive != location.drive || entry.prefix.size() > location.parts.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t k = 0; k < entry.prefix.size() && same; ++k) {
            same = dos_upper(location.parts[k]) == entry.prefix[k];
        }
        if (same && (best.entry == nullptr || entry.prefix.size() > best.length)) {
            best = {&entry, entry.prefix.size()};
        }
    }
    return best;
}

// The host path of the first `count` names of a location, every one of
// which must exist.
std::optional<std::string> walk(const dos_location& location, std::size_t count) {
    // Matching uses just the first count names, so a mount that lies deeper than the part being
    // walked is not chosen.
    dos_location head{location.drive,
                      {location.parts.begin(), location.parts.begin() + static_cast<long>(count)}};
    dos_match match = match_dos(head);
    if (match.entry == nullptr) {
        return std::nullopt;
    }
    std::string host = match.entry->given.host_dir;
    struct stat info {};
    // The mount's directory is checked here because with no names left to look up the loop would
    // not notice that it is missing.
    if (lstat(host.c_str(), &info) != 0) {
        return std::nullopt;
    }
    for (std::size_t k = match.length; k < count; ++k) {
        // Each name is looked up in the host directory reached so far, and the host's own spelling
        // goes into the path.
        auto name = find_host_name(host, head.parts[k]);
        if (!name) {
            return std::nullopt;
        }
        host = join_host(host, *name);
    }
    return host;
}

} // namespace

// ---- Mounts ----

std::vector<mount> parse_mounts(std::string_view value) {
    std::vector<mount> result;
    for (std::string_view entry : split_at(value, ';')) {
        if (auto m = parse_mount(entry)) {
            result.push_back(std::move(*m));
        }
    }
    return result;
}

const std::vector<mount>& mounts() {
    return table().mounts;
}

// ---- Paths ----

std::optional<std::string> dos_to_host(std::string_view dos_path) {
    auto location = locate(dos_path);
    if (!location) {
        return std::nullopt;
    }
    return walk(*location, location->parts.size());
}

std::optional<std::string> dos_to_host_for_create(std::string_view dos_path) {
    auto location = locate(dos_path);
    if (!location) {
        return std::nullopt;
    }
    // Something already there under this DOS name is returned with its host spelling, so a create
    // that differs only in case reaches the same file.
    if (auto existing = walk(*location, location->parts.size())) {
        return existing;
    }
    // The root has no last name to create, and parts.back() below needs one.
    if (location->parts.empty()) {
        return std::nullopt;
    }
    // A mount point whose host directory is gone stays missing: it is not
    // made again as a name in the directory above.
    dos_match match = match_dos(*location);
    if (match.entry != nullptr && match.length == location->parts.size()) {
        return std::nullopt;
    }
    std::string name = cp437_to_utf8(location->parts.back());
    if (!is_safe_dos_name(name) || is_dos_device_name(name)) {
        return std::nullopt;
    }
    // Only the last name may be missing. The parent must exist and be a directory; nothing is
    // created here, the caller gets just the path.
    auto parent = walk(*location, location->parts.size() - 1);
    if (!parent || !is_directory(*parent)) {
        return std::nullopt;
    }
    return join_host(*parent, name);
}

std::optional<std::string> host_to_dos(std::string_view host_path) {
    return dos_of_host(host_path, current_drive(), false);
}

std::string current_dos_directory() {
    auto cwd = host_cwd();
    if (cwd) {
        char drive = current_drive();
        // The current drive is asked first even if another has a closer mount. With "C:\=/" and
        // "D:\=/srv/d", a process in /srv/d that is on C: stays on C: rather than jumping to
        // "D:\".
        if (auto dos = dos_of_host(*cwd, drive, true)) {
            return *dos;
        }
        if (auto dos = dos_of_host(*cwd, drive, false)) {
            return *dos;
        }
    }
    return "C:\\";
}

// ---- Drives ----

bool is_valid_drive(char letter) {
    char drive = dos_upper(letter);
    for (const auto& entry : table().entries) {
        if (entry.drive == drive) {
            return true;
        }
    }
    return false;
}

// The recorded drive counts only while one of its mounts still covers the process's directory;
// otherwise the closest mount decides, with C: winning ties. This must not call
// current_dos_directory or drive_directory, since both call it.
char current_drive() {
    drive_state state = read_drive_state();
    auto cwd = host_cwd();
    if (cwd) {
        std::vector<std::string> parts = host_parts(*cwd);
        if (state.current != 0 && match_host(parts, state.current, true).entry != nullptr) {
            return state.current;
        }
        if (auto match = match_host(parts, 'C', false); match.entry != nullptr) {
            return match.entry->drive;
        }
    }
    return is_valid_drive('C') ? 'C' : table().entries.front().drive;
}

std::string drive_directory(char letter) {
    char drive = dos_upper(letter);
    if (drive == current_drive()) {
        return current_dos_directory();
    }
    drive_state state = read_drive_state();
    auto stored = state.directories.find(drive);
    // A stored directory may have been removed or its mount changed since, so it is used only if
    // it still exists and lies on this drive; otherwise the drive's root is given.
    if (stored != state.directories.end() && is_directory(stored->second)) {
        if (auto dos = dos_of_host(stored->second, drive, true)) {
            return *dos;
        }
    }
    return {drive, ':', '\\'};
}

// Resolves links before matching, so the place a path really leads to decides, not its spelling. A
// path that does not resolve counts as outside.
bool lies_inside_drives(const std::string& host_path) {
    char* real = realpath(host_path.c_str(), nullptr);
    bool inside = real != nullptr && match_host(host_parts(real), 'C', false).entry != nullptr;
    std::free(real);
    return inside;
}

bool change_directory(std::string_view dos_path) {
    auto location = locate(dos_path);
    if (!location) {
        return false;
    }
    auto host = walk(*location, location->parts.size());
    if (!host || !is_directory(*host)) {
        return false;
    }
    // The current directory never leaves the drives: a link that leads out
    // of every mount is not entered (a file through it may still be used).
    if (!lies_inside_drives(*host)) {
        return false;
    }
    // Read before chdir, because current_drive judges by the process's directory and could answer
    // differently afterwards.
    char drive = current_drive();
    drive_state state = read_drive_state();
    if (location->drive == drive) {
        // On the current drive the process itself moves, and its working directory is the record.
        // For another drive the path is only stored, to be entered by a later change_drive.
        if (chdir(host->c_str()) != 0) {
            return false;
        }
        state.current = drive;
    } else {
        state.directories[location->drive] = *host;
    }
    write_drive_state(state);
    return true;
}

// Moves the process to the drive's remembered directory, or its root, and remembers the one it
// leaves. From C: in /home/u, "C;D=/srv/d/work" becomes "D;C=/home/u".
bool change_drive(char letter) {
    char drive = dos_upper(letter);
    if (!is_valid_drive(drive)) {
        return false;
    }
    char from = current_drive();
    if (drive == from) {
        return true;
    }
    drive_state state = read_drive_state();
    std::optional<std::string> target;
    auto stored = state.directories.find(drive);
    if (stored != state.directories.end() && is_directory(stored->second) &&
        match_host(host_parts(stored->second), drive, true).entry != nullptr) {
        target = stored->second;
    } else {
        // Walking zero names gives the host directory mounted at the drive's root, or nullopt if
        // the drive has mounts only below its root, and then the change fails.
        target = walk(dos_location{drive, {}}, 0);
    }
    // Taken before chdir, as it is the directory to remember for the drive being left.
    auto cwd = host_cwd();
    // A failure returns before the state is written, so the variable still describes the drive the
    // process is on.
    if (!target || !is_directory(*target) || chdir(target->c_str()) != 0) {
        return false;
    }
    if (cwd) {
        state.directories[from] = *cwd;
    }
    // The new current drive needs no stored path, since the process's own directory now holds it.
    state.directories.erase(drive);
    state.current = drive;
    write_drive_state(state);
    return true;
}

} // namespace tovik::host
