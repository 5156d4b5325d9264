#include "listing/listing.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/shell_runner.h"
#include "exits/exits.h"
#include "screen/screen.h"
#include "state/browser_state.h"

namespace tovik {

namespace {

// The "/r" hand-over that ends a search: the walk acts on it without
// reading a line, and the redisplay puts the cursor on the match.
step hand_over_redisplay() {
    state.command_line.at(1) = '/';
    state.command_line.at(2) = 'r';
    state.command_length = 2;
    return step::walk_page;
}

// The end of the listing was met on row page_row: put the file back behind
// its last line, so that the navigation commands can move back from there.
step end_of_listing() {
    state.read_error_site = 2;
    state.rewind_error_site = 2;
    if (!state.listing_file.rewind()) {
        listing_error_exit(listing_failure::rewinding, state.rewind_error_site);
    }
    if (state.listing_file.skip_lines(state.records_read) != host::read_status::ok) {
        listing_error_exit(listing_failure::reading, state.read_error_site);
    }
    if (state.search_mode) {
        state.search_found = true;
        return hand_over_redisplay();
    }
    show_page_bottom(state.page_row);
    return step::walk_page;
}

bool name_matches_search() {
    const std::int32_t length = state.search_pattern_length;
    return state.name_length >= length &&
           state.page_names[static_cast<std::size_t>(state.page_row)].first(length) ==
               state.search_pattern.first(length);
}

// A listing command that failed may have left a short listing (a full
// C:\Swap): one line on the error output says so before the page shows
// what was written.
// An interpreter that could not start at all has been named by the runner.
void report_listing_failure(std::int32_t status) {
    if (status <= 0) {
        return;
    }
    std::string line = "tovik: the listing command failed: ";
    if (status == 39) {
        line += "Insufficient disk space";
    } else if (status == 29) {
        line += "Write fault";
    } else {
        line += "return code " + std::to_string(status);
    }
    line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

step list_directory() {
    write_message_record({std::string_view("Reading directory...")});

    const std::int32_t option_length = state.listing_option_length;
    const bool blank_option =
        option_length <= 0 || significant_length(state.listing_option.first(option_length)) == 0;
    // With a blank option the directory's final backslash is left off.
    const std::int32_t k = std::max(1, blank_option ? state.current_directory_length - 1
                                                    : state.current_directory_length);
    std::string command = "Dir/L/B/OGN";
    command += state.current_directory.first(k);
    command += state.listing_option.first(option_length);
    command += ">";
    command += listing_file_name;
    report_listing_failure(run_shell_command(command));

    if (!state.listing_file.open(listing_file_name)) {
        listing_error_exit(listing_failure::opening);
    }
    state.records_read = 0;
    state.cursor_target_row = 0;
    state.page_names[1].assign(" ");
    state.page_name_lengths[1] = 1;
    return step::load_page;
}

namespace {

// Puts the name of the line just read, what follows its last backslash, on
// the page row being loaded.
void put_name_on_page_row() {
    const std::string_view line = state.listing_line.first(state.listing_line_length);
    const auto slash = line.rfind('\\');
    state.name_start = slash == std::string_view::npos ? 1 : static_cast<std::int32_t>(slash) + 2;
    state.name_length = state.listing_line_length - state.name_start + 1;
    const auto row = static_cast<std::size_t>(state.page_row);
    state.page_names[row].put(1, line.substr(static_cast<std::size_t>(state.name_start - 1)));
    state.page_name_lengths[row] = state.name_length;
}

// In a search: the first row of the window whose name matches is the one
// the redisplay puts the cursor on.
void note_search_match() {
    if (state.search_mode && state.search_pattern_length > 0 && name_matches_search()) {
        if (!state.search_found) {
            state.match_row = state.page_row;
        }
        state.search_found = true;
    }
}

} // namespace

step load_page() {
    // A search that finds nothing in a full window goes on with the next.
    while (true) {
        state.page_entry_count = 0;
        if (!state.search_mode) {
            show_page_top();
        }
        for (state.page_row = 2; state.page_row <= page_rows; ++state.page_row) {
            state.read_error_site = 1;
            auto status =
                state.listing_file.read_line(state.listing_line.chars, state.listing_line_length);
            if (status == host::read_status::end_of_file) {
                return end_of_listing();
            }
            if (status == host::read_status::error) {
                listing_error_exit(listing_failure::reading, state.read_error_site);
            }
            ++state.records_read;
            put_name_on_page_row();
            note_search_match();
            ++state.page_entry_count;
            if (!state.search_mode) {
                show_page_row(state.page_row);
            }
        }
        if (!state.search_mode) {
            show_page_bottom(state.page_row);
            return step::walk_page;
        }
        if (state.search_found) {
            return hand_over_redisplay();
        }
    }
}

} // namespace tovik
