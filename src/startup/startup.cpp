// Start-up and the working-directory capture. The browser never asks the
// system for its working directory: it has the interpreter's CD print it
// into a scratch file and reads that back.
#include "startup/startup.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/shell_runner.h"
#include "dos/codepage.h"
#include "exits/exits.h"
#include "host/dos_drives.h"
#include "host/host_directory.h"
#include "host/listing_file.h"
#include "host/version.h"
#include "state/browser_state.h"

namespace tovik {

namespace {

// The host directory the browser was started in, before the DOS machine may
// have moved it to the root of drive C; relative host paths among the
// arguments are taken from it. Empty: the current directory.
std::string start_directory;

// True when a directory argument can go to CD as it is written: no "/", and
// every name of it a safe DOS name. Anything else is taken as a host path.
bool carried_as_dos(std::string_view argument) {
    if (argument.find('/') != std::string_view::npos) {
        return false;
    }
    std::string_view rest = argument;
    if (rest.size() >= 2 && rest[1] == ':') {
        rest.remove_prefix(2);
    }
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\\'), rest.size());
        if (end > 0 && !host::is_safe_dos_name(rest.substr(0, end))) {
            return false;
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return true;
}

// The DOS path of a directory argument given as a host path: an existing
// host directory (absolute, or relative to where the browser was started)
// that lies on a drive, named with aliases where its names need them.
std::optional<std::string> host_directory_argument(std::string_view argument) {
    if (carried_as_dos(argument)) {
        return std::nullopt;
    }
    const std::string base =
        start_directory.empty() ? host::current_host_directory() : start_directory;
    auto directory = host::existing_host_directory(argument, base);
    if (!directory) {
        return std::nullopt;
    }
    return host::host_to_dos(*directory);
}

// Whether a DOS path lies on the drive the browser stands on.
bool on_current_drive(std::string_view dos_path) {
    const auto here = host::host_to_dos(host::current_host_directory());
    return here && here->size() >= 2 && dos_path.size() >= 2 &&
           host::dos_upper((*here)[0]) == host::dos_upper(dos_path[0]);
}

// A program argument as the DOS command tail carries it: code page 437, at
// most 255 characters, blank-padded.
void fetch_argument(const char* argument, fixed_text& t) {
    t.assign(host::utf8_to_cp437(argument));
}

// A capture that delivered nothing usable: the text is still all NUL, or a
// NUL stands within the captured line. Such a text must never reach the
// screen or a command line.
bool capture_failed(const fixed_text& t) {
    return t.first(significant_length(t)).find('\0') != std::string_view::npos ||
           significant_length(t) == 0;
}

// A directory that leaves no room for the leading blank and the final
// backslash: its normalised text would name another directory.
bool too_long_to_hold(const fixed_text& t) {
    const std::int32_t n = significant_length(t);
    return n >= text_size || (n == text_size - 1 && t.at(n) != '\\');
}

// The directory argument as DOS takes it: CD and the argument, behind the
// blank that keeps the two apart.
void start_from_dos_argument(const char* argument) {
    fetch_argument(argument, state.current_directory);
    state.current_directory.shift_right_with_blank();
    state.current_directory_length = std::max(1, significant_length(state.current_directory));
    std::string command = "CD";
    command += state.current_directory.first(state.current_directory_length);
    run_shell_command(command);
}

} // namespace

void remember_start_directory() {
    start_directory = host::current_host_directory();
}

// An argument that code page 437 cannot hold would reach DOS with "?" in
// place of its characters, a wildcard: it is refused unless it names an
// existing host directory, which is then named by its DOS path.
bool arguments_fit(int argc, char** argv) {
    for (int k = 1; k < std::min(argc, 3); ++k) {
        if (host::fits_cp437(argv[k]) || (k == 1 && host_directory_argument(argv[k]))) {
            continue;
        }
        report_problem(std::string(argv[k]) +
                       ": cannot be written in code page 437, the DOS character set" +
                       (k == 1 ? ", and names no directory on a DOS drive" : ""));
        return false;
    }
    return true;
}

void capture_directory(fixed_text& t) {
    t.fill('\0');
    std::string command = "CD>";
    command += capture_file_name;
    if (run_shell_command(command) == -1) {
        return;
    }
    host::sequential_file capture;
    if (!capture.open(capture_file_name)) {
        return;
    }
    capture.read_line(t.chars);
    capture.close_with_deletion();
    const std::int32_t n = significant_length(t);
    for (std::int32_t pos = 1; pos <= n; ++pos) {
        t.at(pos) = host::dos_lower(t.at(pos));
    }
}

// A directory that could not be captured, or that does not fit, is kept as
// one blank of length 1: the page shows it as ".", and every command line
// then names the entries relative to the directory the browser stands in.
void normalise_directory(fixed_text& t, std::int32_t& length) {
    if (capture_failed(t) || too_long_to_hold(t)) {
        t.assign(" ");
        length = 1;
        return;
    }
    t.shift_right_with_blank();
    length = significant_length(t);
    if (t.at(length) != '\\') {
        ++length;
        t.at(length) = '\\';
    }
}

bool refresh_directory(fixed_text& current, fixed_text& captured, std::int32_t& current_length,
                       std::int32_t& captured_length) {
    capture_directory(captured);
    // A directory that could not be captured, or that the text cannot hold,
    // is unknown: it is never taken as unchanged, since the page on display
    // may belong to another directory. It is listed where the browser stands.
    const bool unknown = capture_failed(captured) || too_long_to_hold(captured);
    normalise_directory(captured, captured_length);
    std::string host_directory = host::current_host_directory();
    const bool moved = host_directory.empty() || host_directory != state.current_host_directory;
    state.current_host_directory = std::move(host_directory);
    const std::int32_t longer = std::max(captured_length, current_length);
    fixed_text a = fixed_text::blanks();
    fixed_text b = fixed_text::blanks();
    a.put(1, captured.first(captured_length));
    b.put(1, current.first(current_length));
    const bool changed = unknown || moved || a.first(longer) != b.first(longer);
    if (changed) {
        current_length = captured_length;
        current.put(1, captured.first(captured_length));
    }
    return changed;
}

step start_up(int argc, char** argv) {
    // A listing or a capture that an earlier browser left in C:\Swap would
    // be read as this one's when a command cannot write its own: the page
    // of another directory shown as this one. They go before any command
    // runs; a listing that cannot go is the listing error. A C:\Swap that
    // holds nothing, as the browser's own when just made, has none, and its
    // names are not looked up.
    if (!host::mount_holds_nothing("C:\\SWAP")) {
        if (!host::remove_dos_file(listing_file_name)) {
            listing_error_exit(listing_failure::opening);
        }
        host::remove_dos_file(capture_file_name);
    }
    watch_interpreter_errors();
    state.program_version = version_number;
    state.argument_count = std::max(0, argc - 1);
    state.current_directory.assign(" ");
    state.current_directory_length = 1;
    state.listing_option.assign(" ");
    state.listing_option_length = 1;

    if (state.argument_count >= 1) {
        if (auto dos = host_directory_argument(argv[1])) {
            // The whole DOS path goes to CD: a cut one could name another
            // directory.
            state.current_directory.assign(*dos);
            state.current_directory.shift_right_with_blank();
            state.current_directory_length =
                std::max(1, significant_length(state.current_directory));
            run_shell_command("CD " + *dos);
            // CD sets the directory of its drive but does not change the
            // drive: a directory on another drive is entered by the drive.
            if (!on_current_drive(*dos)) {
                run_shell_command(dos->substr(0, 2));
            }
        } else {
            start_from_dos_argument(argv[1]);
        }
    }
    if (state.argument_count >= 2) {
        fetch_argument(argv[2], state.listing_option);
        state.listing_option_length = significant_length(state.listing_option);
        if (state.listing_option_length == 0) {
            state.listing_option_length = 1;
            state.listing_option.at(1) = ' ';
        }
        if (state.listing_option.at(1) == '/') {
            state.listing_option.shift_right_with_blank();
            state.listing_option_length = std::min(text_size, state.listing_option_length + 1);
        }
    }
    capture_directory(state.current_directory);
    normalise_directory(state.current_directory, state.current_directory_length);
    state.current_host_directory = host::current_host_directory();
    return step::list_directory;
}

} // namespace tovik
