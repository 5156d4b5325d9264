// Entry actions and shell commands: enter or view the entry of a row, go to
// the parent or the root, and run any DOS command line in which the first
// "/" stands for the entry with its full path.
#include <algorithm>
#include <string>

#include "commands/commands.h"
#include "console/console.h"
#include "console/shell_runner.h"
#include "dos/codepage.h"
#include "exits/exits.h"
#include "host/dos_drives.h"
#include "host/host_directory.h"
#include "screen/screen.h"
#include "startup/startup.h"
#include "state/browser_state.h"

namespace tovik {

namespace {

constexpr std::int32_t longest_command = 250;

std::string_view row_name(std::int32_t row) {
    const auto index = static_cast<std::size_t>(row);
    return state.page_names[index].first(state.page_name_lengths[index]);
}

bool directory_moved() {
    return refresh_directory(state.current_directory, state.captured_directory,
                             state.current_directory_length, state.captured_directory_length);
}

void write_return_prompt() {
    write_continued_record({lit(" \x1b[7mTovik: hit Return.\x1b[0m")});
}

// The DOS name of the host directory the browser stands in, lowered as the
// listing lowers it: the directory being left when its DOS text is unknown.
std::string host_directory_name() {
    auto dos = host::host_to_dos(state.current_host_directory);
    if (!dos) {
        return {};
    }
    return host::dos_lower(dos->substr(dos->rfind('\\') + 1));
}

// ".." sets up a search for the directory being left, so that the parent's
// listing opens on it.
void search_for_directory_left() {
    const std::int32_t directory_length = state.current_directory_length;
    if (directory_length == 1) {
        // The directory text is unknown; the host directory still names it.
        const std::string name = host_directory_name();
        state.search_pattern.put(1, std::string_view(name).substr(0, text_size));
        state.search_pattern_length =
            std::min<std::int32_t>(text_size, static_cast<std::int32_t>(name.size()));
        state.search_mode = true;
        state.search_found = false;
        state.match_row = 0;
        return;
    }
    // The last name of the directory text, without its backslash.
    std::int32_t name_from = 1;
    for (std::int32_t pos = directory_length - 1; pos >= 1; --pos) {
        if (state.current_directory.at(pos) == '\\') {
            name_from = pos + 1;
            break;
        }
    }
    state.search_pattern.put(1, state.current_directory.range(name_from, directory_length - 1));
    state.search_pattern_length = directory_length - name_from;
    state.search_mode = true;
    state.search_found = false;
    state.match_row = 0;
}

} // namespace

step enter_or_view_entry() {
    clear_screen();
    const char form = state.command_line.at(2);
    std::string target;
    if (form == '.') {
        if (state.current_directory_length == 4) {
            return step::finish_page;
        }
        search_for_directory_left();
        target = "..";
    } else if (form == '/') {
        target = "\\";
    } else {
        target = row_name(state.cursor_row);
    }
    run_shell_command("CD " + target);
    clear_screen();
    if (directory_moved()) {
        return reread_directory();
    }

    // The directory stayed: the entry is a file, so view it.
    state.search_pattern_length = 0;
    state.search_mode = false;
    run_shell_command("more<" + std::string(row_name(state.cursor_row)));
    write_continued_record({record_break(), lit(" \x1b[7mTovik: hit Return.\x1b[0m")});
    if (wait_for_return(true) != read_ok) {
        end_of_input_exit();
    }
    state.position_moved = false;
    state.cursor_target_row = state.cursor_row;
    return step::finish_page;
}

step build_shell_command() {
    const auto& line = state.command_line;
    std::int32_t length = state.command_length;
    if (state.cursor_row == 1) {
        return run_typed_command(line.first(length));
    }

    // The first "/" (its position from 1; 0 when there is none), the entry's
    // name and the directory text that the command line gets.
    const auto slash = line.all().find('/');
    const std::int32_t slash_at =
        slash == std::string_view::npos ? 0 : static_cast<std::int32_t>(slash) + 1;
    const std::int32_t name_length =
        state.page_name_lengths[static_cast<std::size_t>(state.cursor_row)];
    const std::int32_t directory_length = state.current_directory_length;
    if (length + directory_length + name_length > longest_command) {
        return step::row_step;
    }
    if (slash_at == 1) {
        return exec_entry();
    }

    std::string command;
    if (slash_at == 0 || (slash_at == length && length > 1)) {
        if (slash_at == length) {
            --length;
        }
        command += line.first(length);
        command += state.current_directory.first(directory_length);
        command += row_name(state.cursor_row);
    } else {
        command += line.range(1, slash_at - 1);
        command += state.current_directory.first(directory_length);
        command += row_name(state.cursor_row);
        command += line.range(slash_at + 1, length);
        command += ' ';
    }
    state.cursor_target_row = state.cursor_row;
    return run_typed_command(command);
}

step exec_entry() {
    const std::int32_t length = state.command_length;
    std::string command(state.current_directory.range(2, state.current_directory_length));
    command += row_name(state.cursor_row);
    if (length > 1) {
        command += ' ';
        command += state.command_line.range(2, length);
        command += ' ';
    }
    clear_screen();
    write_record({lit(" \x1b[1m"), lit(command), lit("\x1b[0m")});
    run_shell_command(command);
    write_return_prompt();
    wait_for_return(false);
    // The entry may have moved the browser (an interpreter run as the entry,
    // say). The page then belongs to another directory, and its rows must
    // not be used with names taken from where the browser now stands.
    if (host::current_host_directory() != state.current_host_directory && directory_moved()) {
        return reread_directory();
    }
    state.position_moved = false;
    state.cursor_target_row = state.cursor_row;
    return step::finish_page;
}

step run_typed_command(std::string_view command) {
    // The line is shown and run after the screen is cleared; keep a copy
    // of it, since it may point into the command line.
    const std::string line(command);
    clear_screen();
    write_record({lit("\x1b[1m"), lit(line), lit("\x1b[0m"), record_break()});
    run_shell_command(line);
    write_return_prompt();
    if (wait_for_return(true) != read_ok) {
        end_of_input_exit();
    }
    // The page stays true: an entry keeps its DOS name whatever the command
    // did to the others, and a row whose entry is gone is not found.
    if (directory_moved()) {
        return reread_directory();
    }
    state.position_moved = false;
    return step::finish_page;
}

} // namespace tovik
