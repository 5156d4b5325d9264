// The commands on files and directories: TYPE, MORE, DEL, COPY, REN, MD, RD.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/codepage.h"
#include "host/dos_drives.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/file_access.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"

namespace tovik::interpreter {

namespace {

// ---------------------------------------------------------------------------
// Finding the entries a DOS path names, wildcards included
// ---------------------------------------------------------------------------

struct found_entry {
    std::string host_path;
    std::string host_dir;
    std::string host_name;
    std::string dos_name;
    bool is_directory = false;
};

enum class search { found, none, no_path, no_drive };

void split_host(const std::string& host_path, found_entry& entry) {
    std::size_t slash = host_path.rfind('/');
    entry.host_path = host_path;
    entry.host_dir = slash == 0 ? "/" : host_path.substr(0, slash);
    entry.host_name = host_path.substr(slash + 1);
}

// The entries named by a DOS path. A name without wildcards finds its
// entry whatever it is; a pattern finds no hidden entry, as on DOS.
search find_entries(std::string_view path, std::vector<found_entry>& found) {
    if (!drive_is_known(path)) {
        return search::no_drive;
    }
    split_path parts = split_last_name(path);
    if (!has_wildcards(path)) {
        if (auto host_path = host_path_of(path)) {
            found_entry entry;
            split_host(*host_path, entry);
            entry.dos_name = host::dos_name(entry.host_dir, entry.host_name);
            entry.is_directory = kind_of_host(*host_path) == entry_kind::directory;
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
    std::size_t first = found.size();
    for (auto& listed : host::list_dos_names(*host_dir)) {
        if (listed.host_name[0] == '.' || !matches_pattern(parts.name, listed.dos_name)) {
            continue;
        }
        found_entry entry;
        split_host(host::join_host(*host_dir, listed.host_name), entry);
        entry.dos_name = std::move(listed.dos_name);
        entry.is_directory = kind_of_host(entry.host_path) == entry_kind::directory;
        found.push_back(std::move(entry));
    }
    std::sort(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(),
              [](const found_entry& a, const found_entry& b) {
                  return compare_names(a.dos_name, b.dos_name) < 0;
              });
    return found.size() > first ? search::found : search::none;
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

// Copies a file's bytes to standard output unchanged.
int copy_to_output(int fd) {
    std::string block(64 * 1024, '\0');
    while (!output_stopped()) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? 1 : 0;
        }
        put_bytes(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    return 1;
}

int open_for_reading(const found_entry& entry, message& failure) {
    if (entry.is_directory) {
        failure = message::access_denied;
        return -1;
    }
    return open_for_reading(entry.host_path, failure);
}

// Writes the bytes of `from` to `to`, truncating it or appending to it.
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
        failure = failure_of(errno);
        ::close(in);
        return false;
    }
    std::string block(64 * 1024, '\0');
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            failure = message::access_denied;
            break;
        }
        std::string_view rest(block.data(), static_cast<std::size_t>(n));
        while (!rest.empty()) {
            ssize_t w = ::write(out, rest.data(), rest.size());
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                failure = failure_of(errno);
                ok = false;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(w));
        }
    }
    struct stat source {};
    if (ok && !append && fstat(in, &source) == 0) {
        // A copy keeps the date of its source, as on DOS.
        timespec times[2] = {source.st_atim, source.st_mtim};
        futimens(out, times);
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

bool is_all_pattern(std::string_view path) {
    std::size_t slash = path.rfind('\\');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (drive_letter_of(name) != 0) {
        name.remove_prefix(2);
    }
    return name == "*" || name == "*.*";
}

} // namespace

// ---------------------------------------------------------------------------
// TYPE and MORE
// ---------------------------------------------------------------------------

int type_command(invocation& in) {
    if (in.args.empty()) {
        report(message::parameter_missing);
        return 1;
    }
    int status = 0;
    for (const auto& arg : in.args) {
        std::vector<found_entry> found;
        search result = find_entries(arg, found);
        if (result != search::found) {
            report_search(result, message::file_not_found);
            status = 1;
            continue;
        }
        for (const auto& entry : found) {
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
    }
    return status;
}

int more_command(invocation& in) {
    int fd = STDIN_FILENO;
    if (!in.args.empty()) {
        if (in.args.size() > 1) {
            report(message::too_many_parameters, in.args[1]);
            return 1;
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
            report(message::access_denied);
            return 1;
        }
    }
    set_paging(true);
    int status = copy_to_output(fd);
    set_paging(false);
    if (fd != STDIN_FILENO) {
        ::close(fd);
    }
    return status;
}

// ---------------------------------------------------------------------------
// DEL
// ---------------------------------------------------------------------------

int del_command(invocation& in) {
    bool quiet = in.take_switch('Q').has_value();
    if (in.args.empty()) {
        report(message::parameter_missing);
        return 1;
    }
    int status = 0;
    for (const auto& arg : in.args) {
        std::string path = arg;
        bool whole_directory = false;
        if (!has_wildcards(arg)) {
            auto host_path = host_path_of(arg);
            whole_directory = host_path && kind_of_host(*host_path) == entry_kind::directory &&
                              !is_link(*host_path);
        }
        if (whole_directory) {
            // DEL of a directory deletes the files in it.
            path = join_dos(arg, "*.*");
        }
        if ((whole_directory || is_all_pattern(path)) && !quiet) {
            if (whole_directory) {
                put_message(message::delete_all_warning);
            }
            if (ask(message_text(message::are_you_sure)) != 'Y') {
                continue;
            }
        }
        std::vector<found_entry> found;
        search result = find_entries(path, found);
        int matched = 0;
        for (const auto& entry : found) {
            // A link goes, not what it points to.
            if (entry.is_directory && !is_link(entry.host_path)) {
                continue;
            }
            // DOS does not delete a read-only file.
            if (is_read_only(entry.host_path)) {
                report(message::access_denied);
                status = 1;
                ++matched;
                continue;
            }
            if (unlink(entry.host_path.c_str()) != 0) {
                report(failure_of(errno));
                status = 1;
            }
            ++matched;
        }
        if (matched == 0) {
            report_search(result == search::found ? search::none : result, message::file_not_found);
            status = 1;
        }
    }
    return status;
}

// ---------------------------------------------------------------------------
// COPY
// ---------------------------------------------------------------------------

int copy_command(invocation& in) {
    bool overwrite_all = in.take_switch('Y').has_value();
    if (in.take_switch('-')) {
        overwrite_all = false;
    }
    in.take_switch('A');
    in.take_switch('B');
    in.take_switch('V');
    if (in.args.empty()) {
        report(message::parameter_missing);
        return 1;
    }
    if (in.args.size() > 2) {
        report(message::too_many_parameters, in.args[2]);
        return 1;
    }
    std::string source_path = in.args[0];
    if (!has_wildcards(source_path)) {
        auto host_path = host_path_of(source_path);
        if (host_path && kind_of_host(*host_path) == entry_kind::directory) {
            source_path = join_dos(source_path, "*.*");
        }
    }
    std::vector<found_entry> sources;
    search result = find_entries(source_path, sources);
    std::erase_if(sources, [](const found_entry& e) { return e.is_directory; });
    if (sources.empty()) {
        report_search(result == search::found ? search::none : result, message::file_not_found);
        put_message(message::files_copied, "        0");
        return 1;
    }

    // The destination: a directory, a pattern of new names, or one file
    // (into which several sources are joined, as DOS does).
    std::string destination = in.args.size() > 1 ? in.args[1] : ".";
    if (!drive_is_known(destination)) {
        report(message::invalid_drive);
        put_message(message::files_copied, "        0");
        return 1;
    }
    std::string target_dir;
    std::string target_file;
    split_path destination_parts = split_last_name(destination);
    bool by_pattern = has_wildcards(destination_parts.name);
    if (auto host_path = host_path_of(destination);
        !by_pattern && host_path && kind_of_host(*host_path) == entry_kind::directory) {
        target_dir = *host_path;
    } else if (!by_pattern) {
        auto create = host_path_for_create(destination);
        if (!create) {
            report(message::path_not_found);
            put_message(message::files_copied, "        0");
            return 1;
        }
        target_file = *create;
    }
    bool several = has_wildcards(source_path) || sources.size() > 1;
    bool joining = !target_file.empty() && several;

    int copied = 0;
    int status = 0;
    bool first_written = false;
    for (const auto& source : sources) {
        if (output_stopped()) {
            break;
        }
        std::string target;
        if (!target_dir.empty()) {
            target = host::join_host(target_dir, source.host_name);
        } else if (by_pattern) {
            std::string new_name = apply_rename_pattern(destination_parts.name, source.dos_name);
            auto create = host_path_for_create(join_dos(destination_parts.directory, new_name));
            if (!create) {
                report(message::path_not_found);
                status = 1;
                continue;
            }
            target = *create;
        } else {
            target = target_file;
        }
        if (same_entry(source.host_path, target)) {
            if (!joining) {
                report(message::copied_onto_itself);
                status = 1;
            }
            continue;
        }
        bool append = joining && first_written;
        struct stat existing {};
        if (!append && !overwrite_all && isatty(STDIN_FILENO) &&
            stat(target.c_str(), &existing) == 0) {
            std::string shown = host::host_to_dos(target).value_or(source.dos_name);
            char answer = ask(message_text(message::overwrite_question, shown));
            if (answer == 'A') {
                overwrite_all = true;
            } else if (answer != 'Y') {
                continue;
            }
        }
        if (several) {
            put_line(source.dos_name);
        }
        message failure = message::access_denied;
        if (is_read_only(target)) {
            report(message::access_denied);
            status = 1;
            continue;
        }
        if (!copy_file(source.host_path, target, append, failure)) {
            report(failure);
            status = 1;
            continue;
        }
        first_written = true;
        if (!joining || copied == 0) {
            ++copied;
        }
    }
    std::string count = std::to_string(copied);
    put_message(message::files_copied,
                std::string(count.size() < 9 ? 9 - count.size() : 0, ' ') + count);
    return copied == 0 ? 1 : status;
}

// ---------------------------------------------------------------------------
// REN
// ---------------------------------------------------------------------------

namespace {

bool valid_new_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 32 ||
            std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) {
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

} // namespace

int ren_command(invocation& in) {
    if (in.args.size() < 2) {
        report(message::parameter_missing);
        return 1;
    }
    if (in.args.size() > 2) {
        report(message::too_many_parameters, in.args[2]);
        return 1;
    }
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
        std::string new_name =
            has_wildcards(pattern) ? apply_rename_pattern(pattern, entry.dos_name) : pattern;
        if (!valid_new_name(new_name)) {
            report(message::invalid_parameter, new_name);
            status = 1;
            continue;
        }
        // A name that DOS sees already (in any case, or as an alias) is a
        // duplicate unless it is this very entry, renamed to a new case.
        std::string dos_dir = host::host_to_dos(entry.host_dir).value_or("");
        auto existing = host_path_of(join_dos(dos_dir, new_name));
        if (existing && !same_entry(*existing, entry.host_path)) {
            report(message::duplicate_name);
            status = 1;
            continue;
        }
        std::string target = host::join_host(entry.host_dir, host::cp437_to_utf8(new_name));
        if (target == entry.host_path) {
            continue;
        }
        int error = rename_no_replace(entry.host_path, target);
        if (error != 0) {
            report(error == EEXIST ? message::duplicate_name : failure_of(error));
            status = 1;
        }
    }
    return status;
}

// ---------------------------------------------------------------------------
// MD and RD
// ---------------------------------------------------------------------------

int md_command(invocation& in) {
    if (in.args.empty()) {
        report(message::parameter_missing);
        return 1;
    }
    int status = 0;
    for (const auto& arg : in.args) {
        if (!drive_is_known(arg)) {
            report(message::invalid_drive);
            status = 1;
            continue;
        }
        if (host_path_of(arg)) {
            report(message::cannot_make_directory);
            status = 1;
            continue;
        }
        auto target = host_path_for_create(arg);
        if (!target) {
            report(message::path_not_found);
            status = 1;
            continue;
        }
        if (mkdir(target->c_str(), 0777) != 0) {
            report(errno == EACCES || errno == EPERM || errno == EROFS
                       ? message::access_denied
                       : message::cannot_make_directory);
            status = 1;
        }
    }
    return status;
}

int rd_command(invocation& in) {
    if (in.args.empty()) {
        report(message::parameter_missing);
        return 1;
    }
    int status = 0;
    for (const auto& arg : in.args) {
        auto target = host_path_of(arg);
        if (!target || kind_of_host(*target) != entry_kind::directory) {
            report(message::cannot_remove_directory);
            status = 1;
            continue;
        }
        if (same_entry(*target, ".")) {
            report(message::remove_current_directory);
            status = 1;
            continue;
        }
        if (rmdir(target->c_str()) != 0) {
            report(errno == EACCES || errno == EPERM || errno == EROFS
                       ? message::access_denied
                       : message::cannot_remove_directory);
            status = 1;
        }
    }
    return status;
}

} // namespace tovik::interpreter
