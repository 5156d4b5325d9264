// DOS's utilities over directory trees: TREE draws one, ATTRIB shows and
// sets attributes, DELTREE deletes a directory with all it holds.
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "host/dos_drives.h"
#include "host/file_system.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/file_access.h"
#include "interpreter/file_search.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

// One name from a host directory, kept both ways: host_name opens, checks and joins paths on disk,
// while dos_name is what is sorted, matched against patterns and printed.
struct listed_entry {
    std::string host_name;
    std::string dos_name;
    bool directory = false; // a directory reached without a link
};

// The entries of a host directory in the order of their names: hidden ones
// (a leading dot) only when asked for.
std::vector<listed_entry> entries_of(const std::string& host_dir, bool hidden) {
    std::vector<listed_entry> entries;
    for (auto& e : host::list_dos_names(host_dir)) {
        if (e.host_name[0] == '.' && !hidden) {
            continue;
        }
        // The status is that of the link itself, so a link to a directory gets false here. draw
        // and attrib_in descend only where this is true, which keeps both out of loops made by
        // links.
        auto info = host::link_status_of(host::join_host(host_dir, e.host_name));
        bool directory = info && info->is_directory();
        entries.push_back({std::move(e.host_name), std::move(e.dos_name), directory});
    }
    // Sorting by DOS name makes the order on the screen follow the names shown there, which may
    // differ from the host names.
    std::sort(entries.begin(), entries.end(), [](const listed_entry& a, const listed_entry& b) {
        return compare_names(a.dos_name, b.dos_name) < 0;
    });
    return entries;
}

// ---------------------------------------------------------------------------
// TREE
// ---------------------------------------------------------------------------

struct tree_lines {
    bool files;
    bool ascii;
    // Set by draw when it prints a directory, and read by tree_command afterwards to decide
    // whether to say that there are no subdirectories.
    bool any_directory = false;

    // The piece in front of a directory's name; the last one in its parent gets the closing
    // corner. Both styles are four characters wide, like those of stem, so names at one depth line
    // up.
    std::string branch(bool last) const {
        if (ascii) {
            return last ? "\\---" : "+---";
        }
        return last ? "\xC0\xC4\xC4\xC4" : "\xC3\xC4\xC4\xC4";
    }
    // What lines further down carry in place of a branch: a bar while more directories follow at
    // that level, else four spaces.
    std::string stem(bool more) const {
        if (!more) {
            return "    ";
        }
        return ascii ? "|   " : "\xB3   ";
    }
};

// Draws what a directory holds below the lines already drawn (`indent`).
// A directory reached through a link is shown but not entered, so that a
// link cannot lead the drawing round in a loop.
void draw(const std::string& host_dir, const std::string& indent, tree_lines& t) {
    std::vector<listed_entry> entries = entries_of(host_dir, false);
    std::vector<const listed_entry*> directories;
    std::vector<const listed_entry*> files;
    for (const auto& e : entries) {
        bool is_dir = e.directory;
        if (!is_dir) {
            // This status follows links, unlike the one in entries_of, so a link to a directory is
            // listed among the directories rather than the files.
            auto info = host::status_of(host::join_host(host_dir, e.host_name));
            is_dir = info && info->is_directory();
        }
        (is_dir ? directories : files).push_back(&e);
    }
    if (t.files && !files.empty()) {
        // Files are printed before the directories, so their prefix keeps the bar going only if
        // there is a directory below for it to reach.
        std::string prefix = indent + t.stem(!directories.empty());
        for (const auto* f : files) {
            put_line(prefix + f->dos_name);
        }
        std::string blank = prefix;
        // The separating line after the files loses its trailing spaces: with directories to
        // follow, "|   " becomes "|", and without them at the top level the line is empty.
        while (!blank.empty() && blank.back() == ' ') {
            blank.pop_back();
        }
        put_line(blank);
    }
    for (std::size_t k = 0; k < directories.size() && !output_stopped(); ++k) {
        bool last = k + 1 == directories.size();
        t.any_directory = true;
        put_line(indent + t.branch(last) + directories[k]->dos_name);
        if (directories[k]->directory) {
            // The children's indent grows by one stem. With /A, below a first "+---ONE" that has a
            // sibling after it they start with "|   +---" or "|   \---"; below a last "\---TWO"
            // the bar gives way to spaces.
            draw(host::join_host(host_dir, directories[k]->host_name), indent + t.stem(!last), t);
        }
    }
}

// ---------------------------------------------------------------------------
// ATTRIB
// ---------------------------------------------------------------------------

std::string attribute_line(const std::string& host_path, const std::string& host_name,
                           const std::string& dos_path) {
    // An entry whose status cannot be read still gets its line, from a default status.
    host::file_status info = host::link_status_of(host_path).value_or(host::file_status{});
    std::string line = "           ";
    // The letters are derived, not stored: A at column 0 marks a regular file, H at column 4 a
    // host name with a leading dot, and R at column 5 a read-only entry that is not a link.
    line[0] = info.is_regular() ? 'A' : ' ';
    line[4] = host_name[0] == '.' ? 'H' : ' ';
    line[5] = !info.is_link() && is_read_only(info) ? 'R' : ' ';
    return line + dos_path;
}

// Sets or clears R: the write permissions. Clearing gives the user write
// permission only; what group and others may do is theirs to decide.
bool set_read_only(const std::string& host_path, bool read_only) {
    auto info = host::link_status_of(host_path);
    // A link is refused rather than followed, so attrib_in reports it as access denied.
    if (!info || info->is_link()) {
        return false;
    }
    // Setting and then clearing R need not restore the old mode: 0664 becomes 0444 with +R, and -R
    // then makes it 0644.
    std::uint32_t mode =
        read_only ? info->mode & ~host::anyone_may_write : info->mode | host::owner_may_write;
    return host::set_mode(host_path, mode);
}

// One object is passed by reference through the whole recursion, so found and failed add up over
// all the directories visited, and attrib_command reads them at the end.
struct attrib_run {
    int read_only = -1; // -1 unchanged, 0 clear, 1 set
    bool recurse = false;
    bool found = false;
    bool failed = false;
};

void attrib_in(const std::string& host_dir, const std::string& dos_dir, std::string_view pattern,
               attrib_run& run) {
    std::vector<listed_entry> entries = entries_of(host_dir, true);
    for (const auto& e : entries) {
        if (break_requested()) {
            return;
        }
        // Real directories are passed over here even when their names match; a link to one is
        // handled like a file.
        if (e.directory || !matches_pattern(pattern, e.dos_name)) {
            continue;
        }
        std::string host_path = host::join_host(host_dir, e.host_name);
        std::string dos_path = join_dos(dos_dir, e.dos_name);
        run.found = true;
        if (run.read_only < 0) {
            put_line(attribute_line(host_path, e.host_name, dos_path));
        } else if (!set_read_only(host_path, run.read_only == 1)) {
            // A refusal is noted and the loop goes on, so one file that cannot be changed does not
            // keep the others from being tried.
            report(message::access_denied_named, dos_path);
            run.failed = true;
        }
    }
    if (run.recurse) {
        for (const auto& e : entries) {
            // Files with a leading dot are shown or changed, but directories with one are not
            // entered.
            if (e.directory && e.host_name[0] != '.' && !break_requested()) {
                attrib_in(host::join_host(host_dir, e.host_name), join_dos(dos_dir, e.dos_name),
                          pattern, run);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// DELTREE
// ---------------------------------------------------------------------------

bool is_drive_root(const std::string& dos_path) {
    // The argument is resolved first and then turned back into a DOS path, so "." typed in the
    // root of C: is recognised as "C:\" as well. Three characters with a colon and a backslash are
    // a root; a longer path is not.
    auto host_path = host_path_of(dos_path);
    auto dos = host_path ? host::host_to_dos(*host_path) : std::nullopt;
    return dos && dos->size() == 3 && (*dos)[1] == ':' && (*dos)[2] == '\\';
}

// Deletes what a directory (open as `dir`, which this closes) holds, entry
// by entry, so that Ctrl-C stops it between two: what is gone stays gone.
// A link goes, never what it leads to. The first error number, or EINTR
// at Ctrl-C; 0 when the directory is empty.
int empty_directory(int dir) {
    int failed = 0;
    bool read = host::for_each_entry(dir, [&](std::string_view name, host::file_kind kind) {
        // Returning true from this callback goes on to the next entry, and false ends the reading;
        // only Ctrl-C ends it early.
        if (break_requested()) {
            failed = EINTR;
            return false;
        }
        if (name == "." || name == "..") {
            return true;
        }
        const char* c_name = name.data();
        bool directory = kind == host::file_kind::directory;
        // Some file systems do not give the kind with the entry, so it is asked for separately,
        // again without following a link.
        if (kind == host::file_kind::unknown) {
            auto info = host::link_status_at(dir, c_name);
            directory = info && info->is_directory();
        }
        int error = 0;
        if (directory) {
            // Opening relative to dir, without following links, means that a name which has become
            // a link since it was listed fails to open, instead of having what it leads to
            // emptied.
            int inner = host::open_at(
                dir, c_name, host::for_reading | host::only_a_directory | host::not_following);
            error = inner < 0 ? errno : empty_directory(inner);
            // EINTR is passed up through each level of the recursion, so one Ctrl-C ends the whole
            // deletion.
            if (error == EINTR) {
                failed = EINTR;
                return false;
            }
        }
        // A directory is removed only after its contents went without error; otherwise the inner
        // error stands. The last argument tells remove_at whether it is removing a directory.
        if (error == 0 && !host::remove_at(dir, c_name, directory)) {
            error = errno;
        }
        // The first error is kept while the remaining entries are still tried, so as much as
        // possible is deleted even though the result is a failure.
        if (failed == 0) {
            failed = error;
        }
        return true;
    });
    return read ? failed : errno;
}

// Deletes an entry, a directory with all it holds. The first error number,
// EINTR at Ctrl-C, or 0.
int delete_tree(const std::string& host_path) {
    auto info = host::link_status_of(host_path);
    if (!info) {
        return errno;
    }
    // The status is the link's own, so a link to a directory takes this way and only the link is
    // removed.
    if (!info->is_directory()) {
        return host::remove_file(host_path) ? 0 : errno;
    }
    int dir = host::open_file(host_path,
                              host::for_reading | host::only_a_directory | host::not_following);
    int error = dir < 0 ? errno : empty_directory(dir);
    if (error == 0 && !host::remove_directory(host_path)) {
        error = errno;
    }
    return error;
}

// True when a drive, or another directory mounted apart such as C:\Swap,
// lies within the host directory: deleting it would empty that too.
bool holds_a_mount(const std::string& host_dir) {
    // A mount at host_dir itself counts too, since lies_within is true for equal paths.
    return std::any_of(host::mounts().begin(), host::mounts().end(),
                       [&](const host::mount& m) { return lies_within(m.host_dir, host_dir); });
}

} // namespace

// Also used by XCOPY to refuse copying a tree into itself, where inner may not exist yet;
// weakly_canonical accepts that, resolving links in the part that does exist.
bool lies_within(const std::string& inner, const std::string& outer) {
    std::error_code inner_error;
    std::error_code outer_error;
    auto a = std::filesystem::weakly_canonical(inner, inner_error);
    auto b = std::filesystem::weakly_canonical(outer, outer_error);
    if (inner_error || outer_error) {
        return false;
    }
    // Paths are compared by whole components, and inner lies within when all of outer's are
    // matched: /a/b/c is within /a/b, and so is /a/b itself, but /a/bc is not, because "bc"
    // differs from "b".
    auto [end, rest] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return end == b.end();
}

// TREE [drive:][path] [/F] [/A]
int tree_command(invocation& in) {
    tree_lines t{in.take_switch('F').has_value(), in.take_switch('A').has_value()};
    std::string path = in.args.empty() ? std::string(".") : in.args[0];
    if (!drive_is_known(path)) {
        report(message::invalid_drive);
        return 1;
    }
    auto host_dir = host_path_of(path);
    if (!host_dir || kind_of_host(*host_dir) != entry_kind::directory) {
        report(message::invalid_path);
        return 1;
    }
    // The heading shows the resolved DOS path rather than what was typed, which remains only as
    // the fallback when there is no DOS form.
    std::string dos_dir = host::host_to_dos(*host_dir).value_or(path);
    put_message(message::tree_heading);
    if (auto serial = volume_serial(drive_letter_of(dos_dir))) {
        put_message(message::serial_number, *serial);
    }
    put_line(dos_dir);
    draw(*host_dir, "", t);
    if (!t.any_directory) {
        put_message(message::no_subdirectories);
    }
    return break_requested() ? 1 : 0;
}

// ATTRIB [+R | -R] [+A | -A] [+S | -S] [+H | -H] [[drive:][path]filename] [/S]
int attrib_command(invocation& in) {
    attrib_run run;
    run.recurse = in.take_switch('S').has_value();
    std::string path;
    for (const auto& arg : in.args) {
        if (arg.size() == 2 && (arg[0] == '+' || arg[0] == '-')) {
            switch (upper_dos(arg[1])) {
            case 'R':
                run.read_only = arg[0] == '+' ? 1 : 0;
                // This continues the loop over the arguments, not the switch, so the word is not
                // taken for a path. If both +R and -R are given, the last one counts.
                continue;
            case 'H':
                report(message::attrib_hidden_refused);
                return 1;
            case 'S':
                report(message::attrib_system_refused);
                return 1;
            case 'A':
                report(message::attrib_archive_refused);
                return 1;
            // Other two-character words that start with + or - leave the switch and are taken as a
            // file name.
            default:
                break;
            }
        }
        if (!path.empty()) {
            report(message::too_many_parameters, arg);
            return 1;
        }
        path = arg;
    }
    if (path.empty()) {
        path = "*.*";
    }
    if (!drive_is_known(path)) {
        report(message::invalid_drive);
        return 1;
    }
    split_path parts = split_last_name(path);
    auto host_dir = host_path_of(directory_path(parts.directory));
    // When the directory is not there the search is skipped and found stays false, so a missing
    // directory and a pattern without matches end in the same message.
    if (host_dir && kind_of_host(*host_dir) == entry_kind::directory && !parts.name.empty()) {
        std::string dos_dir = host::host_to_dos(*host_dir).value_or(parts.directory);
        attrib_in(*host_dir, dos_dir, parts.name, run);
    }
    if (!run.found) {
        report(message::file_not_found_named, path);
        return 1;
    }
    return run.failed ? 1 : 0;
}

// DELTREE [/Y] [drive:]path [[drive:]path [...]]
int deltree_command(invocation& in) {
    bool ask_first = !in.take_switch('Y').has_value();
    int status = 0;
    for (const auto& arg : in.args) {
        // Checked before the search, so a root is refused without a question, even with /Y, and
        // the remaining arguments are still handled.
        if (is_drive_root(arg)) {
            report(message::deltree_root);
            status = 1;
            continue;
        }
        std::vector<found_entry> found;
        search result = find_entries(arg, found);
        if (result != search::found) {
            // Nothing there is nothing to delete, as on DOS.
            if (result != search::none) {
                report_search(result, message::file_not_found);
                status = 1;
            }
            continue;
        }
        if (has_wildcards(arg)) {
            // What a killed copy left there goes with the rest.
            clear_leftovers(found.front().host_dir);
        }
        for (const auto& entry : found) {
            if (break_requested()) {
                return 1;
            }
            std::string shown = host::host_to_dos(entry.host_path).value_or(entry.dos_name);
            // A link to a directory counts as a file here: it gets the file question and skips the
            // two checks below, since delete_tree removes just the link.
            bool directory = entry.is_directory && !is_link(entry.host_path);
            // True for the current directory itself and for its parents, so the interpreter does
            // not delete the ground it stands on.
            if (directory && lies_within(".", entry.host_path)) {
                report(message::remove_current_directory);
                status = 1;
                continue;
            }
            if (directory && holds_a_mount(entry.host_path)) {
                report(message::access_denied_named, shown);
                status = 1;
                continue;
            }
            if (ask_first) {
                char answer = 0;
                do {
                    answer = ask(message_text(directory ? message::deltree_directory_question
                                                        : message::deltree_file_question,
                                              entry.dos_name),
                                 "YN");
                } while (answer != 'Y' && answer != 'N' && answer != 0 && !break_requested());
                // Only Y deletes. N, the end of input (0) and Ctrl-C all keep the entry, and after
                // Ctrl-C the check at the top of the loop ends the command.
                if (answer != 'Y') {
                    continue;
                }
            }
            put_message(message::deltree_deleting, entry.dos_name);
            int error = delete_tree(entry.host_path);
            // Both conditions are needed: an EINTR without Ctrl-C is reported as a failure below,
            // and the command goes on to the next entry.
            if (error == EINTR && break_requested()) {
                return 1;
            }
            if (error != 0) {
                report(message::access_denied_named, shown);
                status = 1;
            }
        }
    }
    return status;
}

} // namespace tovik::interpreter
