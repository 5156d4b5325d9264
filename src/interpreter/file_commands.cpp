// The commands on files and directories: TYPE, MORE, DEL, REN, MD, RD.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "dos/codepage.h"
#include "host/console_io.h"
#include "host/dos_drives.h"
#include "host/file_system.h"
#include "host/name_lookup.h"
#include "host/system.h"
#include "host/terminal.h"
#include "interpreter/command_line.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/file_access.h"
#include "interpreter/file_io.h"
#include "interpreter/file_search.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

// ---------------------------------------------------------------------------
// Finding the entries a DOS path names, wildcards included
// ---------------------------------------------------------------------------

// The entry at a host path; its DOS name is for the caller to give.
found_entry entry_at(const std::string& host_path) {
    const std::filesystem::path path(host_path);
    found_entry entry;
    entry.host_path = host_path;
    entry.host_dir = path.parent_path().string();
    entry.host_name = path.filename().string();
    entry.is_directory = kind_of_host(host_path) == entry_kind::directory;
    return entry;
}

// The entries of a host directory that match a DOS pattern, in the order
// of their names. A pattern finds no hidden entry, as on DOS.
search find_matches(const std::string& host_dir, std::string_view pattern,
                    std::vector<found_entry>& found) {
    std::size_t first = found.size();
    // Each entry's kind is asked of the directory, not by its whole path.
    open_directory directory(host_dir);
    for (auto& listed : host::list_dos_names(host_dir)) {
        if (listed.host_name[0] == '.' || !matches_pattern(pattern, listed.dos_name)) {
            continue;
        }
        found_entry entry;
        entry.host_path = host::join_host(host_dir, listed.host_name);
        entry.host_dir = host_dir;
        auto info = host::status_at(directory.fd(), listed.host_name.c_str());
        entry.is_directory = info && info->is_directory();
        entry.host_name = std::move(listed.host_name);
        entry.dos_name = std::move(listed.dos_name);
        found.push_back(std::move(entry));
    }
    std::sort(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(),
              [](const found_entry& a, const found_entry& b) {
                  return compare_names(a.dos_name, b.dos_name) < 0;
              });
    return found.size() > first ? search::found : search::none;
}

// The entries named by a DOS path. A name without wildcards finds its
// entry whatever it is.
search find_entries(std::string_view path, std::vector<found_entry>& found) {
    if (!drive_is_known(path)) {
        return search::no_drive;
    }
    // A device is no file: nothing to delete, rename or list.
    if (device_of(path) != dos_device::none) {
        return search::none;
    }
    split_path parts = split_last_name(path);
    if (!has_wildcards(path)) {
        if (auto host_path = host_path_of(path)) {
            found_entry entry = entry_at(*host_path);
            entry.dos_name = host::dos_name(entry.host_dir, entry.host_name);
            found.push_back(std::move(entry));
            return search::found;
        }
        auto host_dir = host_path_of(directory_path(parts.directory));
        return host_dir && kind_of_host(*host_dir) == entry_kind::directory ? search::none
                                                                            : search::no_path;
    }
    auto host_dir = host_path_of(directory_path(parts.directory));
    if (!host_dir || kind_of_host(*host_dir) != entry_kind::directory) {
        return search::no_path;
    }
    return find_matches(*host_dir, parts.name, found);
}

std::optional<message> unreachable(std::string_view destination) {
    if (!drive_is_known(destination)) {
        return message::invalid_drive;
    }
    if (!destination_directory_exists(destination)) {
        return message::invalid_directory;
    }
    return std::nullopt;
}

// Reports a failed search; `none` is the command's own "not found".
void report_search(search result, message none) {
    switch (result) {
    case search::none:
        report(none);
        break;
    case search::no_path:
        report(message::path_not_found);
        break;
    case search::no_drive:
        report(message::invalid_drive);
        break;
    case search::found:
        break;
    }
}

bool same_entry(const std::string& a, const std::string& b) {
    auto x = host::status_of(a);
    auto y = x ? host::status_of(b) : std::nullopt;
    return y && x->same_entry(*y);
}

message failure_of(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return message::path_not_found;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return message::insufficient_space;
    default:
        return message::access_denied;
    }
}

bool write_all(int fd, std::string_view data, int& error) {
    if (host::write_all(fd, data, break_requested)) {
        return true;
    }
    error = errno;
    return false;
}

namespace {

// Reads the console a byte at a time up to a Ctrl-Z (true then), the end
// of input or Ctrl-C.
bool read_to_ctrl_z(int fd, std::string& text) {
    while (!break_requested()) {
        char c = 0;
        std::ptrdiff_t n = host::read_some(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        echo_typed_ahead(c);
        if (c == '\x1a') {
            return true;
        }
        text += c;
    }
    return false;
}

// Reads past the end of the line, so that what follows it is left to the
// next reader.
void skip_line(int fd) {
    for (char c = 0; !break_requested() && c != '\n';) {
        std::ptrdiff_t n = host::read_some(fd, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
        if (n == 1) {
            echo_typed_ahead(c);
        }
    }
}

} // namespace

std::optional<std::string> read_console() {
    int fd = console_input();
    std::string text;
    {
        const host::scoped_terminal_mode ctrl_z_as_key(fd, host::terminal_mode::ctrl_z_as_key);
        if (read_to_ctrl_z(fd, text)) {
            skip_line(fd);
        }
    }
    if (break_requested()) {
        return std::nullopt;
    }
    return text;
}

namespace {

// Copies a file's bytes to standard output unchanged.
int copy_to_output(int fd) {
    read_end end = read_all(
        fd, [] { return !output_stopped(); },
        [](std::string_view block) {
            put_bytes(block);
            return true;
        });
    return end == read_end::end ? 0 : 1;
}

} // namespace

int open_for_reading(const found_entry& entry, message& failure) {
    if (entry.is_directory) {
        failure = message::access_denied;
        return -1;
    }
    return open_for_reading(entry.host_path, failure);
}

namespace {

// Copies an open source whole into a new file just opened (or not), and
// closes the source. A copy keeps the date of its source, as on DOS.
bool finish_copy(int in, const host::file_status& source, whole_file& out, bool opened,
                 message& failure) {
    int error = 0;
    bool ok = opened;
    if (!ok) {
        error = errno;
    } else if ((ok = copy_bytes(in, out.fd(), out.is_new_file(), error,
                                static_cast<std::int64_t>(source.size)))) {
        host::set_times(out.fd(), source);
        ok = out.commit();
        error = ok ? 0 : errno;
    }
    host::close_file(in);
    if (!ok) {
        failure = error == 0 ? message::access_denied : failure_of(error);
    }
    return ok;
}

} // namespace

bool copy_file(const std::string& from, const std::string& to, message& failure) {
    int in = open_for_reading(from, failure);
    auto source = in < 0 ? std::nullopt : host::status_of(in);
    if (!source) {
        if (in >= 0) {
            host::close_file(in);
        }
        failure = message::access_denied;
        return false;
    }
    whole_file out;
    bool opened = out.open(to);
    return finish_copy(in, *source, out, opened, failure);
}

bool copy_file(const open_directory& from_directory, const std::string& from,
               const open_directory& to_directory, const std::string& to, message& failure,
               bool into_new_directory) {
    host::file_status source;
    int in = open_for_reading(from_directory, from, failure, source);
    if (in < 0) {
        failure = message::access_denied;
        return false;
    }
    whole_file out;
    bool opened = out.open(to_directory, to, into_new_directory);
    return finish_copy(in, source, out, opened, failure);
}

bool is_link(const std::string& host_path) {
    auto own = host::link_status_of(host_path);
    return own && own->is_link();
}

namespace {

bool is_all_pattern(std::string_view path) {
    std::size_t slash = path.rfind('\\');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (drive_letter_of(name) != 0) {
        name.remove_prefix(2);
    }
    return matches_every_name(name);
}

} // namespace

// ---------------------------------------------------------------------------
// TYPE and MORE
// ---------------------------------------------------------------------------

namespace {

// TYPE of a device: what the console gives until Ctrl-Z; nothing from the
// others.
int type_device(dos_device device) {
    if (device != dos_device::console) {
        return 0;
    }
    flush_output();
    auto text = read_console();
    if (!text) {
        return 1;
    }
    put_bytes(*text);
    return 0;
}

} // namespace

int type_command(invocation& in) {
    const std::string& arg = in.args[0];
    if (dos_device device = device_of(arg); device != dos_device::none) {
        return type_device(device);
    }
    std::vector<found_entry> found;
    search result = find_entries(arg, found);
    if (result != search::found) {
        report_search(result, message::file_not_found);
        return 1;
    }
    int status = 0;
    for (const auto& entry : found) {
        if (is_own_output(entry.host_path)) {
            continue;
        }
        message failure = message::access_denied;
        int fd = open_for_reading(entry, failure);
        if (fd < 0) {
            report(failure);
            status = 1;
            continue;
        }
        status |= copy_to_output(fd);
        host::close_file(fd);
    }
    return status;
}

// MORE pages its standard input ("more < name", "dir | more") or, as DOS
// 6.22's does, the one file it is given ("more name"); never the file it
// writes to, which would grow as it is read.
int more_command(invocation& in) {
    int fd = host::standard_input;
    if (!in.args.empty()) {
        if (dos_device device = device_of(in.args[0]); device != dos_device::none) {
            set_paging(true);
            int status = type_device(device);
            set_paging(false);
            return status;
        }
        std::vector<found_entry> found;
        search result = find_entries(in.args[0], found);
        if (result != search::found || found.size() != 1) {
            report_search(result == search::found ? search::none : result, message::file_not_found);
            return 1;
        }
        message failure = message::access_denied;
        fd = open_for_reading(found[0], failure);
        if (fd < 0) {
            report(failure);
            return 1;
        }
    }
    int status = 0;
    if (!is_own_output(fd)) {
        set_paging(true);
        status = copy_to_output(fd);
        set_paging(false);
    }
    if (fd != host::standard_input) {
        host::close_file(fd);
    }
    return status;
}

// ---------------------------------------------------------------------------
// DEL
// ---------------------------------------------------------------------------

namespace {

// What a word of DEL deletes: the files in a directory it names, or the
// files it names; none when asked and not confirmed.
std::optional<std::string> files_to_delete(const std::string& arg, bool quiet) {
    bool whole_directory = false;
    if (!has_wildcards(arg)) {
        auto host_path = host_path_of(arg);
        whole_directory =
            host_path && kind_of_host(*host_path) == entry_kind::directory && !is_link(*host_path);
    }
    // DEL of a directory deletes the files in it.
    std::string path = whole_directory ? join_dos(arg, "*.*") : arg;
    if ((whole_directory || is_all_pattern(path)) && !quiet) {
        put_message(message::delete_all_warning);
        if (ask_line(message_text(message::are_you_sure)) != 'Y') {
            return std::nullopt;
        }
    }
    return path;
}

// Deletes the files found, reporting those that stay. How many it took
// on, whether deleted or not.
int delete_files(const std::vector<found_entry>& found, int& status) {
    int matched = 0;
    for (const auto& entry : found) {
        if (break_requested()) {
            status = 1;
            return std::max(matched, 1);
        }
        // A link goes, not what it points to.
        if (entry.is_directory && !is_link(entry.host_path)) {
            continue;
        }
        ++matched;
        // DOS does not delete a read-only file.
        if (is_read_only(entry.host_path)) {
            report(message::access_denied);
            status = 1;
        } else if (!host::remove_file(entry.host_path)) {
            report(failure_of(errno));
            status = 1;
        }
    }
    return matched;
}

} // namespace

int del_command(invocation& in) {
    bool quiet = in.take_switch('Q').has_value();
    auto path = files_to_delete(in.args[0], quiet);
    if (!path) {
        return 0;
    }
    int status = 0;
    std::vector<found_entry> found;
    search result = find_entries(*path, found);
    if (delete_files(found, status) == 0) {
        report_search(result == search::found ? search::none : result, message::file_not_found);
        status = 1;
    }
    return status;
}

// ---------------------------------------------------------------------------
// REN
// ---------------------------------------------------------------------------

namespace {

// A new name holds none of the characters that DOS refuses in a name.
bool valid_new_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 32 ||
            std::string_view("\"*/:<>?\\|;,=+[]").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Renames one entry found to its new name. 1, reported, when it cannot.
int rename_entry(const found_entry& entry, const std::string& pattern) {
    std::string new_name =
        has_wildcards(pattern) ? apply_rename_pattern(pattern, entry.dos_name) : pattern;
    if (is_device_name(new_name)) {
        report(message::duplicate_name);
        return 1;
    }
    if (!valid_new_name(new_name)) {
        report(message::invalid_parameter, new_name);
        return 1;
    }
    // A directory mounted as a drive's own is no entry of a DOS
    // directory: renaming it on the host would take it off the drive.
    if (!host::host_to_dos(entry.host_dir)) {
        report(message::access_denied);
        return 1;
    }
    // A name that DOS sees already in the entry's directory (in any case,
    // or as an alias) is a duplicate unless it is this very entry, renamed
    // to a new case.
    auto existing = host::find_host_name(entry.host_dir, new_name);
    if (existing && !same_entry(host::join_host(entry.host_dir, *existing), entry.host_path)) {
        report(message::duplicate_name);
        return 1;
    }
    std::string target = host::join_host(entry.host_dir, host::cp437_to_utf8(new_name));
    if (target == entry.host_path) {
        return 0;
    }
    int error = host::rename_without_replacing(entry.host_path, target);
    if (error != 0) {
        report(error == EEXIST ? message::duplicate_name : failure_of(error));
        return 1;
    }
    return 0;
}

} // namespace

int ren_command(invocation& in) {
    const std::string& pattern = in.args[1];
    if (pattern.find_first_of("\\:") != std::string::npos) {
        report(message::invalid_parameter, pattern);
        return 1;
    }
    std::vector<found_entry> found;
    search result = find_entries(in.args[0], found);
    if (result != search::found) {
        report_search(result, message::duplicate_name);
        return 1;
    }
    int status = 0;
    for (const auto& entry : found) {
        if (break_requested()) {
            return 1;
        }
        status |= rename_entry(entry, pattern);
    }
    return status;
}

// ---------------------------------------------------------------------------
// MD and RD
// ---------------------------------------------------------------------------

namespace {

// Why a directory could not be made or removed: access denied when the
// host refused it, else the command's own failure.
message directory_failure(int error, message otherwise) {
    return error == EACCES || error == EPERM || error == EROFS ? message::access_denied : otherwise;
}

} // namespace

int md_command(invocation& in) {
    const std::string& arg = in.args[0];
    if (!drive_is_known(arg)) {
        report(message::invalid_drive);
        return 1;
    }
    if (host_path_of(arg) || device_of(arg) != dos_device::none) {
        report(message::cannot_make_directory);
        return 1;
    }
    // DOS's MD has the one failure for a missing parent too.
    auto target = host_path_for_create(arg);
    if (!target) {
        report(message::cannot_make_directory);
        return 1;
    }
    if (!host::make_directory(*target)) {
        report(directory_failure(errno, message::cannot_make_directory));
        return 1;
    }
    return 0;
}

int rd_command(invocation& in) {
    auto target = host_path_of(in.args[0]);
    if (!target || kind_of_host(*target) != entry_kind::directory) {
        report(message::cannot_remove_directory);
        return 1;
    }
    if (same_entry(*target, ".")) {
        report(message::remove_current_directory);
        return 1;
    }
    if (!host::remove_directory(*target)) {
        report(directory_failure(errno, message::cannot_remove_directory));
        return 1;
    }
    return 0;
}

} // namespace tovik::interpreter
