// XCOPY and MOVE: copying files and whole trees, and moving files or
// renaming a directory.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "host/console_io.h"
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

// For messages only: a path outside the DOS drives is shown as the host names it.
std::string dos_of(const std::string& host_path) {
    return host::host_to_dos(host_path).value_or(host_path);
}

// Right-aligns the number in nine columns: 42 gets seven blanks in front. The size test keeps the
// unsigned subtraction from wrapping for longer numbers.
void report_count(message m, int count) {
    std::string text = std::to_string(count);
    put_message(m, std::string(text.size() < 9 ? 9 - text.size() : 0, ' ') + text);
}

bool is_directory(const std::string& host_path) {
    return kind_of_host(host_path) == entry_kind::directory;
}

// ---------------------------------------------------------------------------
// XCOPY
// ---------------------------------------------------------------------------

struct xcopy_run {
    bool subdirectories = false;
    bool empty_ones = false;
    bool prompt_each = false;
    replacing replace;
    int copied = 0;
    // Ends the whole copy, not just one directory: each level of xcopy_tree checks it before going
    // on, and the command then returns 4.
    bool failed = false;
};

// A directory that XCOPY copies into: made when the first file goes there
// (or at once, with /E), and opened once for all of them.
class copy_target {
  public:
    explicit copy_target(std::string host_path)
        : path_(std::move(host_path)), made_(is_directory(path_)) {}

    const std::string& path() const { return path_; }
    bool made() const { return made_; }
    // Whether this copy made it, and so it holds only what the copy put there.
    bool made_here() const { return made_here_; }

    // Makes the directory when it is missing; false, reported, when it
    // cannot be made.
    bool make() {
        if (!made_) {
            std::error_code error;
            made_here_ = std::filesystem::create_directories(path_, error);
            made_ = is_directory(path_);
            if (!made_) {
                report(message::cannot_make_directory);
            }
        }
        return made_;
    }

    const open_directory& opened() {
        if (!opened_) {
            opened_.emplace(path_);
        }
        return *opened_;
    }

  private:
    std::string path_;
    bool made_;
    bool made_here_ = false;
    std::optional<open_directory> opened_;
};

// Copies the files among a directory's entries that match `pattern`, each
// shown by its DOS name in `dos_dir`; stops at the first that fails.
void xcopy_files(const std::string& host_dir, const std::string& dos_dir,
                 const std::vector<found_entry>& entries, std::string_view pattern,
                 copy_target& into, xcopy_run& run) {
    const bool onto_itself = into.made() && same_entry(host_dir, into.path());
    // Both directories are found once; their files by name within them.
    open_directory from(host_dir);
    for (const auto& e : entries) {
        if (break_requested() || run.failed) {
            return;
        }
        if (e.is_directory || !matches_pattern(pattern, e.dos_name)) {
            continue;
        }
        std::string shown = join_dos(dos_dir, e.dos_name);
        std::string target = host::join_host(into.path(), e.host_name);
        if (run.prompt_each) {
            char answer = ask(shown + " (Y/N)?", "YN");
            if (answer != 'Y') {
                continue;
            }
        }
        if (onto_itself) {
            report(message::copied_onto_itself);
            run.failed = true;
            return;
        }
        if (!run.replace.may_replace(target)) {
            continue;
        }
        if (!into.make()) {
            run.failed = true;
            return;
        }
        message failure = message::access_denied;
        if (!copy_file(from, e.host_name, into.opened(), e.host_name, failure, into.made_here())) {
            if (!break_requested()) {
                report(failure);
            }
            run.failed = true;
            return;
        }
        put_line(shown);
        ++run.copied;
    }
}

// Copies the files of `host_dir` (shown as `dos_dir`) that match `pattern`
// into `target_dir`, then its subdirectories with /S. Each directory is
// read once, and names are shown from its DOS path and their own DOS
// names, not looked up one by one.
void xcopy_tree(const std::string& host_dir, const std::string& dos_dir, std::string_view pattern,
                const std::string& target_dir, xcopy_run& run) {
    std::vector<found_entry> entries;
    find_matches(host_dir, "*", entries);
    copy_target into(target_dir);
    if (run.empty_ones && !into.make()) {
        run.failed = true;
    }
    xcopy_files(host_dir, dos_dir, entries, pattern, into, run);
    if (!run.subdirectories) {
        return;
    }
    for (const auto& e : entries) {
        if (e.is_directory && !is_link(e.host_path) && !break_requested() && !run.failed) {
            xcopy_tree(e.host_path, join_dos(dos_dir, e.dos_name), pattern,
                       host::join_host(target_dir, e.host_name), run);
        }
    }
}

// Takes XCOPY's switches onto the run; false, reported, at one it does
// not know.
bool take_xcopy_switches(invocation& in, xcopy_run& run) {
    run.replace = replacing(in);
    run.subdirectories = in.take_switch('S').has_value();
    run.empty_ones = in.take_switch('E').has_value();
    run.subdirectories = run.subdirectories || run.empty_ones;
    run.prompt_each = in.take_switch('P').has_value();
    if (!in.switches.empty()) {
        report(message::invalid_switch, "/" + in.switches[0]);
        return false;
    }
    return true;
}

// What XCOPY copies: the files of a directory that match a pattern.
struct xcopy_source {
    std::string dir;
    std::string pattern = "*.*";
    bool one_file = false; // a name without wildcards, not a directory's
};

// The files a source names: those of a directory, or those a name or
// pattern names. Empty, reported, when its directory is not there.
std::optional<xcopy_source> find_xcopy_source(const std::string& source) {
    auto named = has_wildcards(source) ? std::nullopt : host_path_of(source);
    if (named && is_directory(*named)) {
        return xcopy_source{*named, "*.*", false};
    }
    split_path parts = split_last_name(source);
    auto dir = host_path_of(directory_path(parts.directory));
    if (!dir || !is_directory(*dir)) {
        report(message::invalid_path);
        return std::nullopt;
    }
    return xcopy_source{*dir, parts.name, !has_wildcards(parts.name)};
}

// Where XCOPY writes: into a directory, or else onto one file.
struct xcopy_target {
    std::string directory;
    std::string file;
};

// Whether a destination is written as a directory: ending in "\", or as
// "dest\*.*", the way installers write it. The destination is left as
// the directory's own path.
bool written_as_directory(std::string& destination) {
    bool as_directory = names_a_directory(destination);
    if (split_path parts = split_last_name(destination);
        !as_directory && has_wildcards(parts.name) && matches_every_name(parts.name)) {
        destination = parts.directory.empty() ? std::string(".") : parts.directory;
        as_directory = true;
    }
    if (as_directory && destination.size() > 1 && destination.back() == '\\' &&
        destination[destination.size() - 2] != ':') {
        destination.pop_back();
    }
    return as_directory;
}

// Asks whether a destination that is not there is a file or a directory:
// true for a directory, empty when input ends or Ctrl-C is pressed.
std::optional<bool> ask_file_or_directory(const std::string& destination) {
    char answer = 0;
    do {
        answer = ask(message_text(message::file_or_directory, destination), "FD");
    } while (answer != 'F' && answer != 'D' && answer != 0 && !break_requested());
    if (answer == 0 || break_requested()) {
        return std::nullopt;
    }
    return answer == 'D';
}

// Where the files go: an existing directory, a new one, or one file; the
// user is asked which a new name is unless it is written as a directory.
// 0 with `to` set, else the status XCOPY ends with, reported.
int choose_xcopy_target(std::string destination, const xcopy_source& from, bool subdirectories,
                        xcopy_target& to) {
    bool as_directory = written_as_directory(destination);
    if (!destination_directory_exists(destination)) {
        report(message::invalid_directory);
        return 4;
    }
    auto target = host_path_of(destination);
    auto create = target ? target : host_path_for_create(destination);
    if (!create) {
        report(message::invalid_path);
        return 4;
    }
    // A tree copied into itself would grow as it is read.
    if (subdirectories && lies_within(*create, from.dir)) {
        report(message::cyclic_copy);
        return 4;
    }
    if (target && is_directory(*target)) {
        to.directory = *target;
        return 0;
    }
    if (target && from.one_file && !as_directory) {
        // An existing file is the copy's target.
        to.file = *target;
        return 0;
    }
    if (!as_directory) {
        std::optional<bool> directory = ask_file_or_directory(destination);
        if (!directory) {
            return 2;
        }
        as_directory = *directory;
    }
    if (!as_directory && !from.one_file) {
        report(message::several_into_one);
        return 4;
    }
    (as_directory ? to.directory : to.file) = *create;
    return 0;
}

// Copies one file onto a file name and counts it.
int xcopy_one_file(const found_entry& file, const std::string& target, xcopy_run& run) {
    if (same_entry(file.host_path, target)) {
        report(message::copied_onto_itself);
        return 4;
    }
    int status = 0;
    if (run.replace.may_replace(target)) {
        message failure = message::access_denied;
        if (copy_file(file.host_path, target, failure)) {
            put_line(dos_of(file.host_path));
            run.copied = 1;
        } else if (break_requested()) {
            return 2;
        } else {
            report(failure);
            status = 4;
        }
    }
    report_count(message::xcopy_copied, run.copied);
    return status;
}

// ---------------------------------------------------------------------------
// MOVE
// ---------------------------------------------------------------------------

// Moves one entry to a host path: a rename, or for a file on another file
// system a whole copy renamed into place, and only then the source
// deleted. False, with `failure` set, when the entry stays where it was.
bool move_entry(const found_entry& from, const std::string& to, message& failure) {
    failure = message::access_denied_named;
    clear_leftovers(std::filesystem::path(to).parent_path().string());
    if (host::rename_file(from.host_path, to)) {
        return true;
    }
    if (errno != EXDEV || from.is_directory) {
        return false;
    }
    // A source that cannot go would be left beside its copy.
    if (!host::may_change_entries_of(from.host_dir)) {
        return false;
    }
    if (!copy_file(from.host_path, to, failure)) {
        if (failure == message::access_denied) {
            failure = message::access_denied_named;
        }
        return false;
    }
    if (!host::remove_file(from.host_path)) {
        // Both stay: nothing is lost.
        failure = message::access_denied_named;
        return false;
    }
    return true;
}

// The words of MOVE as its sources and its destination: the sources are
// one name or pattern, or names joined by commas ("a,b", "a, b" or
// "a ,b"). False, reported, when the words are more or fewer than that.
bool move_words(const std::vector<std::string>& args, std::vector<std::string>& sources,
                std::string& destination) {
    std::vector<std::string> words;
    for (const auto& arg : args) {
        if (arg.empty()) {
            continue;
        }
        if (!words.empty() && (words.back().back() == ',' || arg.front() == ',')) {
            words.back() += arg;
        } else {
            words.push_back(arg);
        }
    }
    if (words.size() > 2) {
        report(message::too_many_parameters, words[2]);
        return false;
    }
    if (words.size() < 2) {
        report(message::parameter_missing);
        return false;
    }
    std::string_view list = words[0];
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) {
            sources.emplace_back(list.substr(at, comma - at));
        }
        at = comma + 1;
    }
    destination = words[1];
    if (sources.empty()) {
        report(message::parameter_missing);
        return false;
    }
    return true;
}

// The entries MOVE's source names find, in their order; false, reported,
// when one finds none.
bool find_move_sources(const std::vector<std::string>& names, std::vector<found_entry>& sources) {
    for (const auto& name : names) {
        std::vector<found_entry> found;
        search result = find_entries(name, found);
        if (result != search::found) {
            report_search(result, message::file_not_found);
            return false;
        }
        sources.insert(sources.end(), found.begin(), found.end());
    }
    return true;
}

// Whether the sources go into the directory the destination names (set in
// `into`) or onto its name; false, reported, when they can go neither way.
bool find_move_destination(const std::string& destination, const std::vector<found_entry>& sources,
                           std::optional<std::string>& into) {
    if (auto why = unreachable(destination)) {
        report(*why);
        return false;
    }
    auto target = host_path_of(destination);
    bool into_directory = target && is_directory(*target) &&
                          !(sources.size() == 1 && same_entry(sources[0].host_path, *target));
    if (!into_directory && sources.size() > 1) {
        report(message::several_into_one);
        return false;
    }
    if (into_directory) {
        into = *target;
    }
    return true;
}

enum class move_check { go, left, refused };

// Whether one entry may go to a host path: `refused`, reported, when it
// may not; `left` when the user keeps the file that is there.
move_check check_move(const found_entry& source, const std::string& to, replacing& replace) {
    if (source.is_directory) {
        // A directory is only renamed, in its own parent, and never
        // over something that is there.
        bool same_parent =
            same_entry(std::filesystem::path(to).parent_path().string(), source.host_dir);
        if (!same_parent || host::link_status_of(to)) {
            report(message::cannot_move_directory, source.dos_name);
            return move_check::refused;
        }
        return move_check::go;
    }
    if (same_entry(source.host_path, to)) {
        report(message::copied_onto_itself);
        return move_check::refused;
    }
    if (is_directory(to)) {
        report(message::access_denied_named, dos_of(to));
        return move_check::refused;
    }
    if (!replace.may_replace(to)) {
        return move_check::left;
    }
    if (is_read_only(to)) {
        report(message::access_denied_named, dos_of(to));
        return move_check::refused;
    }
    return move_check::go;
}

// Moves one entry and shows it, or reports why not (status then 1). False
// when MOVE is to stop: at Ctrl-C, or a full disk, which takes no more;
// the others stay where they are.
bool move_one(const found_entry& source, const std::string& to, const std::string& shown,
              int& status) {
    message failure = message::access_denied_named;
    if (move_entry(source, to, failure)) {
        put_line(shown + " [ok]");
        return true;
    }
    status = 1;
    if (break_requested()) {
        return false;
    }
    if (failure == message::access_denied_named) {
        report(failure, dos_of(source.host_path));
        return true;
    }
    report(failure);
    return failure != message::insufficient_space;
}

} // namespace

replacing::replacing(invocation& in) {
    for (auto it = in.switches.begin(); it != in.switches.end();) {
        if (equal_ignoring_case(*it, "Y")) {
            how = rule::replace;
        } else if (equal_ignoring_case(*it, "-Y")) {
            how = rule::ask;
        } else {
            ++it;
            continue;
        }
        it = in.switches.erase(it);
    }
}

bool replacing::may_replace(const std::string& target) {
    if (all || how == rule::replace) {
        return true;
    }
    if (how == rule::ask_on_terminal) {
        if (input_is_terminal < 0) {
            input_is_terminal = host::is_terminal(host::standard_input) ? 1 : 0;
        }
        if (input_is_terminal == 0) {
            return true;
        }
    }
    if (!host::status_of(target)) {
        return true;
    }
    std::string name = host::host_to_dos(target).value_or(target);
    char answer = ask(message_text(message::overwrite_question, name), "YNA");
    all = answer == 'A';
    return answer == 'A' || answer == 'Y';
}

// XCOPY source [destination] [/S [/E]] [/P] [/Y | /-Y]
int xcopy_command(invocation& in) {
    xcopy_run run;
    if (!take_xcopy_switches(in, run)) {
        return 4;
    }
    const std::string& source = in.args[0];
    const std::string destination = in.args.size() > 1 ? in.args[1] : ".";
    if (!drive_is_known(source) || !drive_is_known(destination)) {
        report(message::invalid_drive);
        return 4;
    }
    std::optional<xcopy_source> from = find_xcopy_source(source);
    if (!from) {
        return 4;
    }
    std::vector<found_entry> sources;
    find_matches(from->dir, from->pattern, sources);
    if (!run.subdirectories && std::none_of(sources.begin(), sources.end(),
                                            [](const found_entry& e) { return !e.is_directory; })) {
        report(message::file_not_found_named, source);
        return 1;
    }
    xcopy_target to;
    if (int status = choose_xcopy_target(destination, *from, run.subdirectories, to); status != 0) {
        return status;
    }
    if (to.directory.empty()) {
        // With /S no file was looked for yet.
        auto file = std::find_if(sources.begin(), sources.end(),
                                 [](const found_entry& e) { return !e.is_directory; });
        if (file == sources.end()) {
            report(message::file_not_found_named, source);
            return 1;
        }
        return xcopy_one_file(*file, to.file, run);
    }
    xcopy_tree(from->dir, dos_of(from->dir), from->pattern, to.directory, run);
    if (break_requested()) {
        return 2;
    }
    report_count(message::xcopy_copied, run.copied);
    return run.failed ? 4 : 0;
}

// MOVE [/Y | /-Y] source[,source...] destination
int move_command(invocation& in) {
    replacing replace(in);
    if (!in.switches.empty()) {
        report(message::invalid_switch, "/" + in.switches[0]);
        return 1;
    }
    std::vector<std::string> source_names;
    std::string destination;
    std::vector<found_entry> sources;
    std::optional<std::string> into;
    if (!move_words(in.args, source_names, destination) ||
        !find_move_sources(source_names, sources) ||
        !find_move_destination(destination, sources, into)) {
        return 1;
    }
    int status = 0;
    for (const auto& source : sources) {
        if (break_requested()) {
            return 1;
        }
        std::optional<std::string> to =
            into ? std::optional<std::string>(host::join_host(*into, source.host_name))
                 : host_path_for_create(destination);
        if (!to) {
            report(message::invalid_directory);
            return 1;
        }
        // Shown by the names the entry has before it moves.
        std::string shown = dos_of(source.host_path) + " => " + dos_of(*to);
        switch (check_move(source, *to, replace)) {
        case move_check::refused:
            status = 1;
            continue;
        case move_check::left:
            continue;
        case move_check::go:
            break;
        }
        if (!move_one(source, *to, shown, status)) {
            return status;
        }
    }
    return status;
}

} // namespace tovik::interpreter
