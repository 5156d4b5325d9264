// The walk over the page: one command line read on each row, from row 1
// downwards.
#include <algorithm>

#include "commands/commands.h"
#include "console/console.h"
#include "exits/exits.h"
#include "host/dos_drives.h"
#include "screen/screen.h"
#include "state/browser_state.h"

namespace tovik {

namespace {

// The comma: back up one row, restoring the underscore it was typed over.
step up_one_line() {
    write_continued_record({lit("\x1b[A_\x1b[D\x1b[A")});
    state.cursor_row = std::max(0, state.cursor_row - 2);
    return step::row_step;
}

// "/'": down to the last row, by line ends so that nothing is overwritten.
step last_line() {
    const std::int32_t moves = state.page_last_row - state.cursor_row;
    if (moves == 0) {
        write_continued_record({lit("\x1b[A__\x1b[D\x1b[D")});
    } else {
        write_record({lit("\x1b[A__\x1b[D\x1b[D")});
        for (std::int32_t k = 1; k < moves; ++k) {
            write_record({});
        }
        write_continued_record({});
    }
    state.cursor_row = state.page_last_row - 1;
    return step::row_step;
}

} // namespace

step walk_page() {
    state.position_moved = false;
    if (!state.search_mode) {
        home_cursor();
    }
    state.cursor_row = 0;
    state.page_last_row = state.page_entry_count + 1;
    return step::row_step;
}

step row_step() {
    ++state.cursor_row;
    if (state.cursor_row > state.page_last_row) {
        return step::finish_page;
    }
    if (!state.command_line.is_blank()) {
        state.last_command = state.command_line;
    }
    if (state.cursor_target_row > 0) {
        state.cursor_row = state.cursor_target_row;
        for (std::int32_t k = 1; k < state.cursor_target_row; ++k) {
            write_continued_record({lit("\x1b[B\x1b[D")});
        }
        state.cursor_target_row = 0;
    }
    if (!state.search_mode) {
        // A command that ended its record and did nothing more (a repeat
        // with nothing remembered) leaves the cursor on its row: the prompt
        // then starts the next line, and its escape is never taken for
        // carriage control.
        if (last_record_continued()) {
            write_continued_record({lit("\x1b[1m")});
        } else {
            write_continued_record({lit(" \x1b[1m")});
        }
        // While the user reads the page: once it is on the screen.
        console_before_next_read(host::clear_ended_scratch);
        if (read_line(state.command_line) != read_ok) {
            end_of_input_exit();
        }
        write_continued_record({skip(1), lit("\x1b[0m")});
    }
    state.search_mode = false;

    if (state.command_line.is_blank()) {
        return step::row_step;
    }
    if (state.command_line.at(1) == ',') {
        return up_one_line();
    }
    if (whole_line_is("/'")) {
        return last_line();
    }
    return step::dispatch_command;
}

} // namespace tovik
