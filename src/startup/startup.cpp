// Start-up and the working-directory capture. The browser never asks the
// system for its working directory: it has the interpreter's CD print it
// into a scratch file and reads that back.
#include "startup/startup.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "commands/commands.h"
#include "console/console.h"
#include "console/shell_runner.h"
#include "host/codepage.h"
#include "host/dos_drives.h"
#include "host/listing_file.h"
#include "state/browser_state.h"

namespace tovik {

namespace {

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

} // namespace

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
    capture.read_line(t);
    capture.close_with_deletion();
    const std::int32_t n = significant_length(t);
    for (std::int32_t pos = 1; pos <= n; ++pos) {
        if (t.at(pos) >= 'A' && t.at(pos) <= 'Z') {
            t.at(pos) = static_cast<char>(t.at(pos) + 32);
        }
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
    // When the capture fails the browser cannot tell where it stands, and
    // keeps the directory it holds rather than listing an unknown one.
    const bool failed = capture_failed(captured);
    normalise_directory(captured, captured_length);
    if (failed) {
        return false;
    }
    const std::int32_t longer = std::max(captured_length, current_length);
    fixed_text a = fixed_text::blanks();
    fixed_text b = fixed_text::blanks();
    a.put(1, captured.first(captured_length));
    b.put(1, current.first(current_length));
    const bool changed = a.first(longer) != b.first(longer);
    if (changed) {
        current_length = captured_length;
        current.put(1, captured.first(captured_length));
    }
    return changed;
}

void start_up(int argc, char** argv) {
    state.program_version = 1.0F;
    state.argument_count = std::max(0, argc - 1);
    state.current_directory.assign(" ");
    state.current_directory_length = 1;
    state.listing_option.assign(" ");
    state.listing_option_length = 1;

    if (state.argument_count >= 1) {
        fetch_argument(argv[1], state.current_directory);
        state.current_directory.shift_right_with_blank();
        state.current_directory_length = std::max(1, significant_length(state.current_directory));
        std::string command = "CD";
        command += state.current_directory.first(state.current_directory_length);
        run_shell_command(command);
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
}

int run_browser(int argc, char** argv) {
    std::string error;
    if (!host::prepare_dos_machine(error)) {
        std::fprintf(stderr, "tovik: %s\n", error.c_str());
        return 1;
    }
    console_start();
    start_up(argc, argv);
    run_steps(step::list_directory);
}

} // namespace tovik
