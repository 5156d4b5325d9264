// XCOPY and MOVE: copying files and whole trees, and moving files or
// renaming a directory.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "host/dos_drives.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/file_access.h"
#include "interpreter/file_search.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

std::string dos_of(const std::string& host_path) {
    return host::host_to_dos(host_path).value_or(host_path);
}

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
    bool failed = false;
};

// Copies the files of `host_dir` (shown as `dos_dir`) that match `pattern`
// into `target_dir` (made when a file goes there, or with /E), then its
// subdirectories with /S. Each directory is read once, and names are shown
// from its DOS path and their own DOS names, not looked up one by one.
void xcopy_tree(const std::string& host_dir, const std::string& dos_dir, std::string_view pattern,
                const std::string& target_dir, xcopy_run& run) {
    std::vector<found_entry> entries;
    find_matches(host_dir, "*", entries);
    bool made = is_directory(target_dir);
    bool made_here = false; // and so holds only what this copy put there
    auto make_target = [&] {
        if (!made) {
            std::error_code error;
            made_here = std::filesystem::create_directories(target_dir, error);
            made = is_directory(target_dir);
            if (!made) {
                report(message::cannot_make_directory);
                run.failed = true;
            }
        }
        return made;
    };
    if (run.empty_ones) {
        make_target();
    }
    const bool onto_itself = made && same_entry(host_dir, target_dir);
    // Both directories are found once; their files by name within them.
    open_directory from(host_dir);
    std::optional<open_directory> into;
    for (const auto& e : entries) {
        if (break_requested() || run.failed) {
            return;
        }
        if (e.is_directory || !matches_pattern(pattern, e.dos_name)) {
            continue;
        }
        std::string shown = join_dos(dos_dir, e.dos_name);
        std::string target = host::join_host(target_dir, e.host_name);
        if (run.prompt_each) {
            char answer = ask(shown + " (Y/N)?");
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
        if (!make_target()) {
            return;
        }
        if (!into) {
            into.emplace(target_dir);
        }
        message failure = message::access_denied;
        if (!copy_file(from, e.host_name, *into, e.host_name, failure, made_here)) {
            if (!break_requested()) {
                report(failure);
            }
            run.failed = true;
            return;
        }
        put_line(shown);
        ++run.copied;
    }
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

// ---------------------------------------------------------------------------
// MOVE
// ---------------------------------------------------------------------------

// Moves one entry to a host path: a rename, or for a file on another file
// system a whole copy renamed into place, and only then the source
// deleted. False, with `failure` set, when the entry stays where it was.
bool move_entry(const found_entry& from, const std::string& to, message& failure) {
    failure = message::access_denied_named;
    clear_leftovers(std::filesystem::path(to).parent_path().string());
    if (::rename(from.host_path.c_str(), to.c_str()) == 0) {
        return true;
    }
    if (errno != EXDEV || from.is_directory) {
        return false;
    }
    // A source that cannot go would be left beside its copy.
    if (::access(from.host_dir.c_str(), W_OK | X_OK) != 0) {
        return false;
    }
    if (!copy_file(from.host_path, to, failure)) {
        if (failure == message::access_denied) {
            failure = message::access_denied_named;
        }
        return false;
    }
    if (::unlink(from.host_path.c_str()) != 0) {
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
            input_is_terminal = isatty(STDIN_FILENO) ? 1 : 0;
        }
        if (input_is_terminal == 0) {
            return true;
        }
    }
    struct stat existing {};
    if (stat(target.c_str(), &existing) != 0) {
        return true;
    }
    std::string name = host::host_to_dos(target).value_or(target);
    char answer = ask(message_text(message::overwrite_question, name));
    all = answer == 'A';
    return answer == 'A' || answer == 'Y';
}

// XCOPY source [destination] [/S [/E]] [/P] [/Y | /-Y]
int xcopy_command(invocation& in) {
    xcopy_run run{false, false, false, replacing(in)};
    run.subdirectories = in.take_switch('S').has_value();
    run.empty_ones = in.take_switch('E').has_value();
    run.subdirectories = run.subdirectories || run.empty_ones;
    run.prompt_each = in.take_switch('P').has_value();
    if (!in.switches.empty()) {
        report(message::invalid_switch, "/" + in.switches[0]);
        return 4;
    }
    const std::string& source = in.args[0];
    std::string destination = in.args.size() > 1 ? in.args[1] : ".";
    if (!drive_is_known(source) || !drive_is_known(destination)) {
        report(message::invalid_drive);
        return 4;
    }
    // The files to copy: those of a directory, or those a name or pattern
    // names.
    std::string source_dir;
    std::string pattern = "*.*";
    auto named = has_wildcards(source) ? std::nullopt : host_path_of(source);
    if (named && is_directory(*named)) {
        source_dir = *named;
    } else {
        split_path parts = split_last_name(source);
        auto dir = host_path_of(directory_path(parts.directory));
        if (!dir || !is_directory(*dir)) {
            report(message::invalid_path);
            return 4;
        }
        source_dir = *dir;
        pattern = parts.name;
    }
    std::vector<found_entry> sources;
    find_matches(source_dir, pattern, sources);
    bool single_file = !has_wildcards(pattern) && !(named && is_directory(*named));
    if (!run.subdirectories && std::none_of(sources.begin(), sources.end(),
                                            [](const found_entry& e) { return !e.is_directory; })) {
        report(message::file_not_found_named, source);
        return 1;
    }
    // Where they go: an existing directory, a new one, or one file. A
    // destination ending in "\" is a directory, made when missing.
    bool as_directory = names_a_directory(destination);
    // "dest\*.*" is the directory dest, made when missing, as installers
    // write it.
    if (split_path parts = split_last_name(destination);
        !as_directory && has_wildcards(parts.name) && matches_every_name(parts.name)) {
        destination = parts.directory.empty() ? std::string(".") : parts.directory;
        as_directory = true;
    }
    if (as_directory && destination.size() > 1 && destination.back() == '\\' &&
        destination[destination.size() - 2] != ':') {
        destination.pop_back();
    }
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
    if (run.subdirectories && lies_within(*create, source_dir)) {
        report(message::cyclic_copy);
        return 4;
    }
    std::string target_dir;
    if (target && is_directory(*target)) {
        target_dir = *target;
    } else if (target && single_file && !as_directory) {
        // An existing file is the copy's target.
    } else {
        if (!as_directory) {
            char answer = 0;
            do {
                answer = ask(message_text(message::file_or_directory, destination));
            } while (answer != 'F' && answer != 'D' && answer != 0 && !break_requested());
            if (answer == 0 || break_requested()) {
                return 2;
            }
            as_directory = answer == 'D';
        }
        if (!as_directory && !single_file) {
            report(message::several_into_one);
            return 4;
        }
        if (as_directory) {
            target_dir = *create;
        } else {
            target = create;
        }
    }
    if (target_dir.empty()) {
        // One file copied onto a file name.
        const found_entry& file = sources.front();
        if (same_entry(file.host_path, *target)) {
            report(message::copied_onto_itself);
            return 4;
        }
        int status = 0;
        if (run.replace.may_replace(*target)) {
            message failure = message::access_denied;
            if (copy_file(file.host_path, *target, failure)) {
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
    xcopy_tree(source_dir, dos_of(source_dir), pattern, target_dir, run);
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
    if (!move_words(in.args, source_names, destination)) {
        return 1;
    }
    std::vector<found_entry> sources;
    for (const auto& name : source_names) {
        std::vector<found_entry> found;
        search result = find_entries(name, found);
        if (result != search::found) {
            report_search(result, message::file_not_found);
            return 1;
        }
        sources.insert(sources.end(), found.begin(), found.end());
    }
    if (!drive_is_known(destination)) {
        report(message::invalid_drive);
        return 1;
    }
    if (!destination_directory_exists(destination)) {
        report(message::invalid_directory);
        return 1;
    }
    auto target = host_path_of(destination);
    bool into_directory = target && is_directory(*target) &&
                          !(sources.size() == 1 && same_entry(sources[0].host_path, *target));
    if (!into_directory && sources.size() > 1) {
        report(message::several_into_one);
        return 1;
    }
    int status = 0;
    for (const auto& source : sources) {
        if (break_requested()) {
            return 1;
        }
        std::optional<std::string> to =
            into_directory ? std::optional<std::string>(host::join_host(*target, source.host_name))
                           : host_path_for_create(destination);
        if (!to) {
            report(message::invalid_directory);
            return 1;
        }
        std::string shown = dos_of(source.host_path) + " => " + dos_of(*to);
        if (source.is_directory) {
            // A directory is only renamed, in its own parent, and never
            // over something that is there.
            bool same_parent =
                same_entry(std::filesystem::path(*to).parent_path().string(), source.host_dir);
            struct stat existing {};
            if (!same_parent || lstat(to->c_str(), &existing) == 0) {
                report(message::cannot_move_directory, source.dos_name);
                status = 1;
                continue;
            }
        } else {
            if (same_entry(source.host_path, *to)) {
                report(message::copied_onto_itself);
                status = 1;
                continue;
            }
            if (is_directory(*to)) {
                report(message::access_denied_named, dos_of(*to));
                status = 1;
                continue;
            }
            if (!replace.may_replace(*to)) {
                continue;
            }
            if (is_read_only(*to)) {
                report(message::access_denied_named, dos_of(*to));
                status = 1;
                continue;
            }
        }
        message failure = message::access_denied_named;
        if (move_entry(source, *to, failure)) {
            put_line(shown + " [ok]");
            continue;
        }
        if (break_requested()) {
            return 1;
        }
        status = 1;
        if (failure == message::access_denied_named) {
            report(failure, dos_of(source.host_path));
            continue;
        }
        report(failure);
        if (failure == message::insufficient_space) {
            // A full disk takes no more; the others stay where they are.
            return status;
        }
    }
    return status;
}

} // namespace tovik::interpreter
