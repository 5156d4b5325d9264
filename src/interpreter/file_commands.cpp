// The commands on files and directories: TYPE, MORE, DEL, COPY, REN, MD, RD.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "host/codepage.h"
#include "host/dos_drives.h"
#include "host/name_lookup.h"
#include "host/system.h"
#include "interpreter/command_line.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/file_access.h"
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
    for (auto& listed : host::list_dos_names(host_dir)) {
        if (listed.host_name[0] == '.' || !matches_pattern(pattern, listed.dos_name)) {
            continue;
        }
        found_entry entry = entry_at(host::join_host(host_dir, listed.host_name));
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
    struct stat x {};
    struct stat y {};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

message failure_of(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return message::path_not_found;
    case ENOSPC:
    case EDQUOT:
        return message::insufficient_space;
    default:
        return message::access_denied;
    }
}

namespace {

// Writes all of `data` to `fd`; a write cut short by a signal is tried
// again unless Ctrl-C was pressed. False, with `error` set, when it fails.
// Ctrl-C is asked before each write: a pipe's write cut short by it returns
// what it took, not EINTR, and the rest would wait for good.
bool write_all(int fd, std::string_view data, int& error) {
    if (host::write_all(fd, data, break_requested)) {
        return true;
    }
    error = errno;
    return false;
}

// How reading a file to its end came out.
enum class read_end { end, failed, stopped };

// Reads `fd` to its end a block at a time and hands each block to `take`;
// a read cut short by a signal is tried again. Stops before a read once
// `go_on` says so, and after a block that `take` refuses.
template <typename GoOn, typename Take>
read_end read_all(int fd, GoOn go_on, Take take) {
    std::string block(64 * 1024, '\0');
    while (go_on()) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? read_end::end : read_end::failed;
        }
        if (!take(std::string_view(block.data(), static_cast<std::size_t>(n)))) {
            return read_end::stopped;
        }
    }
    return read_end::stopped;
}

// Reads the console a byte at a time up to a Ctrl-Z (true then), the end
// of input or Ctrl-C.
bool read_to_ctrl_z(int fd, std::string& text) {
    while (!break_requested()) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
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
        ssize_t n = ::read(fd, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
        if (n == 1) {
            echo_typed_ahead(c);
        }
    }
}

// What the console gives until Ctrl-Z or the end of input. It is read a
// byte at a time, so that nothing after it is taken from the commands that
// read the same input next, and the rest of the line that holds the Ctrl-Z
// goes with it. On a terminal Ctrl-Z is then a key like any other, not the
// one that stops the job. Empty at Ctrl-C.
std::optional<std::string> read_console() {
    int fd = console_input();
    termios saved{};
    bool terminal = isatty(fd) != 0 && tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios keys = saved;
        keys.c_cc[VSUSP] = _POSIX_VDISABLE;
        remember_terminal_mode(fd, saved);
        tcsetattr(fd, TCSANOW, &keys);
    }
    std::string text;
    if (read_to_ctrl_z(fd, text)) {
        skip_line(fd);
    }
    if (terminal) {
        tcsetattr(fd, TCSANOW, &saved);
        forget_terminal_mode();
    }
    if (break_requested()) {
        return std::nullopt;
    }
    return text;
}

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

int open_for_reading(const found_entry& entry, message& failure) {
    if (entry.is_directory) {
        failure = message::access_denied;
        return -1;
    }
    return open_for_reading(entry.host_path, failure);
}

// Writes the bytes of `from` to `to`, truncating it or appending to it.
// Ctrl-C leaves no half-written copy: a new one goes, and what was added to
// a file (of `old_size` bytes before) is taken off again. A device or pipe
// stays. Closes `out`.
void undo_broken_copy(int out, const std::string& to, bool regular, bool append, off_t old_size) {
    if (regular && append) {
        (void)ftruncate(out, old_size);
    }
    ::close(out);
    if (regular && !append) {
        ::unlink(to.c_str());
    }
}

// A copy keeps the date of its source, as on DOS.
void keep_source_date(int in, int out) {
    struct stat source {};
    if (fstat(in, &source) == 0) {
        timespec times[2] = {source.st_atim, source.st_mtim};
        futimens(out, times);
    }
}

} // namespace

bool copy_file(const std::string& from, const std::string& to, bool append, message& failure) {
    int in = open_for_reading(from, failure);
    if (in < 0) {
        failure = message::access_denied;
        return false;
    }
    int out =
        ::open(to.c_str(),
               O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC), 0666);
    if (out < 0) {
        // Ctrl-C ends the wait for a pipe's reader; it is no failure.
        failure = failure_of(errno);
        ::close(in);
        return false;
    }
    struct stat kept {};
    bool regular = fstat(out, &kept) == 0 && S_ISREG(kept.st_mode);
    int error = 0;
    read_end end = read_all(
        in, [] { return !break_requested(); },
        [&](std::string_view block) { return write_all(out, block, error); });
    if (break_requested()) {
        ::close(in);
        undo_broken_copy(out, to, regular, append, kept.st_size);
        return false;
    }
    bool ok = end == read_end::end;
    failure = end == read_end::failed ? message::access_denied : failure_of(error);
    if (ok && !append) {
        keep_source_date(in, out);
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        failure = failure_of(errno);
        ok = false;
    }
    return ok;
}

bool is_link(const std::string& host_path) {
    struct stat own {};
    return lstat(host_path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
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
        ::close(fd);
    }
    return status;
}

// MORE pages its standard input ("more < name", "dir | more") or, as DOS
// 6.22's does, the one file it is given ("more name"); never the file it
// writes to, which would grow as it is read.
int more_command(invocation& in) {
    int fd = STDIN_FILENO;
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
    if (fd != STDIN_FILENO) {
        ::close(fd);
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
        if (ask(message_text(message::are_you_sure)) != 'Y') {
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
        // A link goes, not what it points to.
        if (entry.is_directory && !is_link(entry.host_path)) {
            continue;
        }
        ++matched;
        // DOS does not delete a read-only file.
        if (is_read_only(entry.host_path)) {
            report(message::access_denied);
            status = 1;
        } else if (unlink(entry.host_path.c_str()) != 0) {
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
// COPY
// ---------------------------------------------------------------------------

namespace {

void report_copied(int copied) {
    std::string count = std::to_string(copied);
    put_message(message::files_copied,
                std::string(count.size() < 9 ? 9 - count.size() : 0, ' ') + count);
}

// Asks before a file is replaced, when somebody is there to answer.
// False when it is to be left alone.
bool may_replace(const std::string& target, std::string_view shown, bool& overwrite_all) {
    struct stat existing {};
    if (overwrite_all || !isatty(STDIN_FILENO) || stat(target.c_str(), &existing) != 0) {
        return true;
    }
    std::string name = host::host_to_dos(target).value_or(std::string(shown));
    char answer = ask(message_text(message::overwrite_question, name));
    if (answer == 'A') {
        overwrite_all = true;
    }
    return answer == 'A' || answer == 'Y';
}

int refuse_copy(message why) {
    report(why);
    report_copied(0);
    return 1;
}

// The files (not directories) a source names. False, reported, when there
// are none.
bool find_files(std::string_view source, std::vector<found_entry>& files) {
    std::size_t first = files.size();
    search result = find_entries(source, files);
    // The file this command's messages go to is no source: named alone it
    // is refused, in a pattern it is passed over.
    if (std::any_of(files.begin() + static_cast<std::ptrdiff_t>(first), files.end(),
                    [](const found_entry& e) { return is_own_output(e.host_path); })) {
        if (!has_wildcards(source)) {
            refuse_copy(message::copied_onto_itself);
            return false;
        }
        std::erase_if(files, [](const found_entry& e) { return is_own_output(e.host_path); });
    }
    std::erase_if(files, [](const found_entry& e) { return e.is_directory; });
    if (files.empty()) {
        report_search(result == search::found ? search::none : result, message::file_not_found);
        report_copied(0);
        return false;
    }
    return true;
}

// Where copies of files go: into a directory under their own names, under
// a pattern of new names, or into one file.
struct copy_destination {
    std::string directory;
    std::string file;
    split_path pattern;
    bool by_pattern = false;
};

// False, reported, when the destination cannot take the copies.
bool find_destination(const std::string& destination, copy_destination& into) {
    if (!drive_is_known(destination)) {
        refuse_copy(message::invalid_drive);
        return false;
    }
    if (!destination_directory_exists(destination)) {
        refuse_copy(message::invalid_directory);
        return false;
    }
    into.pattern = split_last_name(destination);
    into.by_pattern = has_wildcards(into.pattern.name);
    if (auto host_path = host_path_of(destination);
        !into.by_pattern && host_path && kind_of_host(*host_path) == entry_kind::directory) {
        into.directory = *host_path;
    } else if (!into.by_pattern) {
        auto create = host_path_for_create(destination);
        if (!create) {
            refuse_copy(message::path_not_found);
            return false;
        }
        into.file = *create;
    }
    return true;
}

// The host file a source is copied to; none when a new name made from the
// pattern has no directory to go in.
std::optional<std::string> copy_target(const found_entry& source, const copy_destination& into) {
    if (!into.directory.empty()) {
        return host::join_host(into.directory, source.host_name);
    }
    if (into.by_pattern) {
        std::string new_name = apply_rename_pattern(into.pattern.name, source.dos_name);
        return host_path_for_create(join_dos(into.pattern.directory, new_name));
    }
    return into.file;
}

// Files copied one after the other, and how it went so far.
struct file_copies {
    bool several = false; // each source is named as it is copied
    bool joining = false; // several sources into one file
    bool overwrite_all = false;
    bool first_written = false;
    std::optional<off_t> kept_size; // of the first source, joined into
    int copied = 0;
    int status = 0;
};

void copy_one(const found_entry& source, const std::string& target, file_copies& run) {
    if (same_entry(source.host_path, target)) {
        if (!run.joining) {
            report(message::copied_onto_itself);
            run.status = 1;
            return;
        }
        // Only the first source can be the file they are joined into (see
        // joins_into_a_source): it stays, and the others are added to it.
        if (run.several) {
            put_line(source.dos_name);
        }
        struct stat kept {};
        if (stat(target.c_str(), &kept) == 0) {
            run.kept_size = kept.st_size;
        }
        run.first_written = true;
        run.copied = 1;
        return;
    }
    bool append = run.joining && run.first_written;
    if (!append && !may_replace(target, source.dos_name, run.overwrite_all)) {
        return;
    }
    if (run.several) {
        put_line(source.dos_name);
    }
    message failure = message::access_denied;
    if (is_read_only(target)) {
        report(message::access_denied);
        run.status = 1;
        return;
    }
    if (!copy_file(source.host_path, target, append, failure)) {
        if (break_requested()) {
            return;
        }
        report(failure);
        run.status = 1;
        return;
    }
    run.first_written = true;
    if (!run.joining || run.copied == 0) {
        ++run.copied;
    }
}

// After Ctrl-C, files joined into one leave nothing behind: a new file
// goes, and the first source loses what was added to it.
void forget_joined(const std::string& file, const file_copies& run) {
    struct stat now {};
    if (!run.joining || !run.first_written || stat(file.c_str(), &now) != 0 ||
        !S_ISREG(now.st_mode)) {
        return;
    }
    if (run.kept_size) {
        (void)truncate(file.c_str(), *run.kept_size);
    } else {
        ::unlink(file.c_str());
    }
}

// True, reported, when files to be joined into one include that file
// after the first: writing the first would lose it before it is read.
// Joined into the first source, the others are added to it.
bool joins_into_a_source(const std::vector<found_entry>& sources, const std::string& file) {
    for (std::size_t k = 1; k < sources.size(); ++k) {
        if (same_entry(sources[k].host_path, file)) {
            refuse_copy(message::copied_onto_itself);
            return true;
        }
    }
    return false;
}

// One file, or a pattern of files, copied into a directory, a pattern of
// new names or one file (into which several sources are joined, as DOS
// does).
int copy_files(const std::string& source_arg, const std::string& destination, bool overwrite_all) {
    std::string source_path = source_arg;
    if (!has_wildcards(source_path)) {
        auto host_path = host_path_of(source_path);
        if (host_path && kind_of_host(*host_path) == entry_kind::directory) {
            source_path = join_dos(source_path, "*.*");
        }
    }
    std::vector<found_entry> sources;
    copy_destination into;
    if (!find_files(source_path, sources) || !find_destination(destination, into)) {
        return 1;
    }
    file_copies run;
    run.several = has_wildcards(source_path) || sources.size() > 1;
    run.joining = !into.file.empty() && run.several;
    run.overwrite_all = overwrite_all;
    if (run.joining && joins_into_a_source(sources, into.file)) {
        return 1;
    }
    for (const auto& source : sources) {
        if (output_stopped()) {
            break;
        }
        auto target = copy_target(source, into);
        if (!target) {
            report(message::path_not_found);
            run.status = 1;
            continue;
        }
        copy_one(source, *target, run);
    }
    if (break_requested()) {
        forget_joined(into.file, run);
        return 1;
    }
    report_copied(run.copied);
    return run.copied == 0 ? 1 : run.status;
}

// ---- Joining files, and the devices ----

struct copy_plan {
    std::vector<std::string> sources;
    std::optional<std::string> destination;
    bool joined = false; // sources given with "+"
};

// A word parted at each "+", the "+" kept as a piece of its own.
std::vector<std::string> plus_pieces(const std::string& arg) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (true) {
        std::size_t plus = arg.find('+', at);
        pieces.push_back(arg.substr(at, plus == std::string::npos ? plus : plus - at));
        if (plus == std::string::npos) {
            return pieces;
        }
        pieces.emplace_back("+");
        at = plus + 1;
    }
}

// Takes one piece of the words into the plan: a "+", a source or the
// destination. False, reported, when the words make no copy.
bool take_piece(const std::string& piece, bool quoted, bool& pending, copy_plan& plan) {
    if (piece.empty()) {
        return true;
    }
    if (piece == "+" && !quoted) {
        if (plan.sources.empty() || plan.destination) {
            report(message::syntax_error);
            return false;
        }
        pending = true;
        plan.joined = true;
    } else if (plan.sources.empty() || pending) {
        plan.sources.push_back(piece);
        pending = false;
    } else if (!plan.destination) {
        plan.destination = piece;
    } else {
        report(message::too_many_parameters, piece);
        return false;
    }
    return true;
}

// Reads the sources joined by "+" ("a+b", "a + b", "a+ b") and the
// destination from the words. A quoted word is one name whatever "+" it
// holds, and so is the word after the sources, the destination: no DOS
// name holds a "+", so such a name is refused where it is looked up.
bool plan_copy(const invocation& in, copy_plan& plan) {
    bool pending = false;
    for (std::size_t k = 0; k < in.args.size(); ++k) {
        const std::string& arg = in.args[k];
        bool quoted = k < in.quoted.size() && in.quoted[k];
        bool after_sources = !plan.sources.empty() && !pending && !plan.destination;
        if (after_sources && !arg.empty() && arg[0] != '+') {
            plan.destination = arg;
            continue;
        }
        bool one_name = quoted || arg.find('+') == std::string::npos;
        for (const auto& piece : one_name ? std::vector<std::string>{arg} : plus_pieces(arg)) {
            if (!take_piece(piece, quoted, pending, plan)) {
                return false;
            }
        }
    }
    if (plan.sources.empty()) {
        report(message::parameter_missing);
        return false;
    }
    return true;
}

struct copy_input {
    std::string shown;
    std::string host_path;
    dos_device device = dos_device::none;
    std::string console_text;
};

// The position of the first Ctrl-Z in a file just opened, where its text
// ends; -1 when there is none.
off_t text_end(int fd) {
    off_t at = 0;
    off_t stop = -1;
    read_all(
        fd, [] { return true; },
        [&](std::string_view block) {
            std::size_t found = block.find('\x1a');
            if (found != std::string_view::npos) {
                stop = at + static_cast<off_t>(found);
                return false;
            }
            at += static_cast<off_t>(block.size());
            return true;
        });
    return stop;
}

// Writes one source into `out`: a text source up to its first Ctrl-Z.
bool copy_input_into(const copy_input& input, int out, bool as_text, int& error) {
    if (input.device == dos_device::console) {
        return write_all(out, input.console_text, error);
    }
    if (input.device == dos_device::null) {
        return true;
    }
    // Never waits in open(): a FIFO or a device among the sources is refused.
    message failure = message::file_not_found;
    int in = open_for_reading(input.host_path, failure);
    if (in < 0) {
        error = failure == message::access_denied ? EACCES : ENOENT;
        return false;
    }
    bool written = true;
    read_end end = read_all(
        in, [] { return !break_requested(); },
        [&](std::string_view block) {
            std::size_t stop = as_text ? block.find('\x1a') : std::string_view::npos;
            written = write_all(out, block.substr(0, stop), error);
            return written && stop == std::string_view::npos;
        });
    if (end == read_end::failed) {
        error = EIO;
    }
    ::close(in);
    return end != read_end::failed && written && !break_requested();
}

// The sources in the order given, the files of a pattern in the order of
// their names. False, reported, when one names no file.
bool gather_inputs(const copy_plan& plan, std::vector<copy_input>& inputs) {
    for (const auto& source : plan.sources) {
        if (dos_device device = device_of(source); device != dos_device::none) {
            inputs.push_back({upper_dos(source), "", device, ""});
            continue;
        }
        std::vector<found_entry> found;
        if (!find_files(source, found)) {
            return false;
        }
        for (auto& entry : found) {
            inputs.push_back({entry.dos_name, entry.host_path, dos_device::none, ""});
        }
    }
    return true;
}

// Where joined sources, or copies to a device, go.
struct copy_output {
    std::string host_path; // when it is no device
    dos_device device = dos_device::none;
    bool append = false; // the first source is the destination, added to
};

// The host file a destination on a drive names. False, reported, when
// there is none to write.
bool find_output_file(const std::string& destination, const std::vector<copy_input>& inputs,
                      std::string& target) {
    if (!drive_is_known(destination)) {
        refuse_copy(message::invalid_drive);
        return false;
    }
    if (!destination_directory_exists(destination)) {
        refuse_copy(message::invalid_directory);
        return false;
    }
    split_path parts = split_last_name(destination);
    auto host_path = host_path_of(destination);
    std::optional<std::string> create;
    if (has_wildcards(parts.name)) {
        create = host_path_for_create(
            join_dos(parts.directory, apply_rename_pattern(parts.name, inputs[0].shown)));
    } else if (host_path && kind_of_host(*host_path) == entry_kind::directory) {
        // Into a directory under the first source's name; a device has no
        // name to give.
        if (inputs[0].device == dos_device::none) {
            const std::string& first = inputs[0].host_path;
            create = host::join_host(*host_path, std::filesystem::path(first).filename().string());
        }
    } else {
        create = host_path_for_create(destination);
    }
    if (!create) {
        refuse_copy(inputs[0].device == dos_device::none ? message::path_not_found
                                                         : message::access_denied);
        return false;
    }
    target = *create;
    return true;
}

// Without a destination the sources are added to the first, as on DOS.
bool find_output(const copy_plan& plan, const std::vector<copy_input>& inputs,
                 copy_output& output) {
    if (plan.destination) {
        output.device = device_of(*plan.destination);
        return output.device != dos_device::none ||
               find_output_file(*plan.destination, inputs, output.host_path);
    }
    if (inputs[0].device == dos_device::none && plan.joined) {
        output.host_path = inputs[0].host_path;
        return true;
    }
    refuse_copy(message::copied_onto_itself);
    return false;
}

// False, reported, when nothing is to be written: a source would be lost
// before it is read, or the file there is to be left alone.
bool may_write_output(const copy_plan& plan, const std::vector<copy_input>& inputs,
                      copy_output& output, bool overwrite_all) {
    bool to_file = output.device == dos_device::none;
    output.append = to_file && inputs[0].device == dos_device::none &&
                    same_entry(inputs[0].host_path, output.host_path);
    if (output.append && !plan.joined) {
        refuse_copy(message::copied_onto_itself);
        return false;
    }
    for (std::size_t k = output.append ? 1 : 0; k < inputs.size(); ++k) {
        if (to_file && inputs[k].device == dos_device::none &&
            same_entry(inputs[k].host_path, output.host_path)) {
            refuse_copy(message::copied_onto_itself);
            return false;
        }
    }
    if (to_file) {
        if (!output.append && !may_replace(output.host_path, inputs[0].shown, overwrite_all)) {
            report_copied(0);
            return false;
        }
        if (is_read_only(output.host_path)) {
            refuse_copy(message::access_denied);
            return false;
        }
    }
    return true;
}

// What the console gives for each CON among the sources, read before
// anything is written. False at Ctrl-C.
bool read_console_inputs(std::vector<copy_input>& inputs) {
    for (auto& input : inputs) {
        if (input.device == dos_device::console) {
            flush_output();
            auto text = read_console();
            if (!text) {
                return false;
            }
            input.console_text = std::move(*text);
        }
    }
    return true;
}

// -1, with errno set, when the output cannot be opened.
int open_output(const copy_output& output, bool as_text) {
    int out = -1;
    if (output.device == dos_device::console) {
        out = console_output();
    } else if (output.device == dos_device::null) {
        out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    } else {
        out = ::open(output.host_path.c_str(),
                     O_CREAT | O_CLOEXEC | O_NOCTTY | (output.append ? O_RDWR : O_WRONLY | O_TRUNC),
                     0666);
    }
    if (out >= 0 && output.append) {
        // Added text goes where the first file's text ends.
        off_t end = as_text ? text_end(out) : -1;
        if (end >= 0) {
            (void)ftruncate(out, end);
        }
        lseek(out, 0, SEEK_END);
    }
    return out;
}

bool write_inputs(const copy_plan& plan, const std::vector<copy_input>& inputs,
                  const copy_output& output, int out, bool as_text, int& error) {
    bool several = plan.joined || inputs.size() > 1;
    bool ok = true;
    for (std::size_t k = 0; k < inputs.size() && ok; ++k) {
        if (several) {
            put_line(inputs[k].shown);
        }
        flush_output();
        if (!(output.append && k == 0)) {
            ok = copy_input_into(inputs[k], out, as_text, error);
        }
    }
    if (ok && as_text && plan.joined && output.device == dos_device::none) {
        // Joined text ends with a Ctrl-Z, as DOS writes it.
        ok = write_all(out, "\x1a", error);
    }
    return ok;
}

// Sources joined into one destination, and copies from or to a device.
int copy_joined(const copy_plan& plan, bool as_text, bool overwrite_all) {
    std::vector<copy_input> inputs;
    copy_output output;
    if (!gather_inputs(plan, inputs) || !find_output(plan, inputs, output) ||
        !may_write_output(plan, inputs, output, overwrite_all) || !read_console_inputs(inputs)) {
        return 1;
    }
    int out = open_output(output, as_text);
    if (out < 0) {
        return break_requested() ? 1 : refuse_copy(failure_of(errno));
    }
    struct stat kept {};
    bool regular =
        output.device == dos_device::none && fstat(out, &kept) == 0 && S_ISREG(kept.st_mode);
    int error = 0;
    bool ok = write_inputs(plan, inputs, output, out, as_text, error);
    if (output.device != dos_device::console && ::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // No half-written file stays, after a break or a source that
        // failed: a new one goes, and the first source added to keeps only
        // its own text.
        if (regular && output.append) {
            (void)truncate(output.host_path.c_str(), kept.st_size);
        } else if (regular) {
            ::unlink(output.host_path.c_str());
        }
        return break_requested() ? 1 : refuse_copy(failure_of(error));
    }
    // Files copied to a device count one by one; joined files count once.
    report_copied(
        output.device != dos_device::none && !plan.joined ? static_cast<int>(inputs.size()) : 1);
    return 0;
}

} // namespace

int copy_command(invocation& in) {
    bool overwrite_all = in.take_switch('Y').has_value();
    if (in.take_switch('-')) {
        overwrite_all = false;
    }
    bool text = in.take_switch('A').has_value();
    bool binary = in.take_switch('B').has_value();
    in.take_switch('V');
    copy_plan plan;
    if (!plan_copy(in, plan)) {
        return 1;
    }
    bool devices =
        std::any_of(plan.sources.begin(), plan.sources.end(),
                    [](const std::string& s) { return device_of(s) != dos_device::none; }) ||
        (plan.destination && device_of(*plan.destination) != dos_device::none);
    if (!plan.joined && !devices) {
        return copy_files(plan.sources[0], plan.destination.value_or("."), overwrite_all);
    }
    // Joined files are text unless /B asks for their bytes, as on DOS.
    bool as_text = plan.joined ? !binary || text : text && !binary;
    return copy_joined(plan, as_text, overwrite_all);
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

// Renames without replacing an entry of the new name.
int rename_no_replace(const std::string& from, const std::string& to) {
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
    int error = rename_no_replace(entry.host_path, target);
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
    auto target = host_path_for_create(arg);
    if (!target) {
        report(message::path_not_found);
        return 1;
    }
    if (mkdir(target->c_str(), 0777) != 0) {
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
    if (rmdir(target->c_str()) != 0) {
        report(directory_failure(errno, message::cannot_remove_directory));
        return 1;
    }
    return 0;
}

} // namespace tovik::interpreter
