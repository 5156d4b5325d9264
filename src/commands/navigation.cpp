// The browser's own commands for moving through the listing. They work on
// the listing file and the window the loader keeps.
#include <algorithm>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "console/console.h"
#include "exits/exits.h"
#include "listing/listing.h"
#include "screen/screen.h"
#include "state/browser_state.h"

namespace tovik {

step forward_one_page() {
    return step::load_page;
}

step back_one_page() {
    // With no more than one window read, there is no earlier page to step to, so the file is
    // rewound to its start.
    if (state.records_read < window_size + 1) {
        state.rewind_error_site = error_site::rewinding_back_a_page;
        if (!state.listing_file.rewind()) {
            listing_error_exit(listing_failure::rewinding, state.rewind_error_site);
        }
        state.records_read = 0;
    } else {
        // Steps over the page shown plus one window before it: with a window of 20, 45 records
        // read and 5 entries shown, 25 steps leave the count at 20.
        const std::int32_t steps = state.page_entry_count + window_size;
        state.backspace_error_site = error_site::stepping_back_a_page;
        for (std::int32_t k = 0; k < steps; ++k) {
            if (!state.listing_file.step_back()) {
                listing_error_exit(listing_failure::backspacing, state.backspace_error_site);
            }
        }
        // Clamped because steps can exceed the count: 21 read less 40 steps gives 0.
        state.records_read = std::max(0, state.records_read - steps);
    }
    state.position_moved = true;
    return step::finish_page;
}

step redisplay() {
    if (state.search_found) {
        state.search_found = false;
        // row_step jumps to this row once and then zeroes it; 0 means the walk starts at row 1.
        state.cursor_target_row = state.match_row != 0 ? state.match_row : 1;
    } else {
        state.cursor_target_row = 0;
    }
    return step::finish_page;
}

step help_command() {
    show_help(state.program_version);
    return step::finish_page;
}

step reread_directory() {
    // The old listing is deleted before the directory is listed again.
    if (!state.listing_file.close_with_deletion()) {
        listing_error_exit(listing_failure::closing);
    }
    return step::list_directory;
}

step search_or_bottom() {
    state.rewind_error_site = error_site::rewinding_for_a_search;
    if (!state.listing_file.rewind()) {
        listing_error_exit(listing_failure::rewinding, state.rewind_error_site);
    }
    state.records_read = 0;
    // Makes row_step skip its prompt once, so it acts on the command line already held.
    state.search_mode = true;
    state.search_found = false;
    state.match_row = 0;
    // The pattern starts at the third character: length 5 gives characters 3 to 5. At length 2 the
    // old pattern text stays, with length 0.
    state.search_pattern_length = state.command_length - 2;
    if (state.search_pattern_length > 0) {
        state.search_pattern.put(1, state.command_line.range(3, state.command_length));
    }
    state.position_moved = false;
    return step::load_page;
}

step repeat_last_command() {
    state.command_line = state.last_command;
    state.command_length = significant_length(state.command_line);
    // Shown from column 2 of the row: a line the screen wraps leaves the
    // cursor lines below the row, and it goes back up to the row's line, as
    // after a typed line, so that the next row step starts the next row.
    const std::string_view shown = state.command_line.first(state.command_length);
    const auto columns = static_cast<std::int32_t>(std::count_if(
        shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; }));
    const std::int32_t wrapped = columns / console_columns();
    const std::string back_up = wrapped > 0 ? "\x1b[" + std::to_string(wrapped) + "A" : "";
    write_record({lit(" \x1b[A\x1b[1m"), text_part(state.command_line, 1, state.command_length),
                  lit("\x1b[0m"), lit(back_up)});
    return step::match_from_repeat;
}

} // namespace tovik
