#include "listing/listing.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/shell_runner.h"
#include "exits/exits.h"
#include "host/dos_statuses.h"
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
    state.read_error_site = error_site::reading_to_the_end;
    state.rewind_error_site = error_site::rewinding_at_the_end;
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

// The listing could not be written whole: the scratch drive is full, the
// write failed, or the interpreter was broken off or crashed. An empty
// listing (a pattern that matches nothing) is no failure.
bool listing_not_written(std::int32_t status) {
    return status == host::disk_full_status || status == host::write_fault_status || status >= 256;
}

// The listing command left a short listing or none: the words are kept for
// line 22 of every page of this listing, so that its pages are not taken for
// an empty directory, and go to the error output, where they stay when no
// page follows. An interpreter that could not start at all has been named by
// the runner.
void note_listing_failure(std::int32_t status) {
    state.listing_failure.clear();
    if (!listing_not_written(status)) {
        return;
    }
    std::string words = "the listing command failed: ";
    if (status == host::disk_full_status) {
        words += "Insufficient disk space";
    } else if (status == host::write_fault_status) {
        words += "Write fault";
    } else {
        words += "return code " + std::to_string(status);
    }
    state.listing_failure = "tovik: " + words;
    const std::string line = state.listing_failure + "\n";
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
    const std::int32_t directory_shown = std::max(
        1, blank_option ? state.current_directory_length - 1 : state.current_directory_length);
    std::string command = "Dir/L/B/OGN";
    command += state.current_directory.first(directory_shown);
    command += state.listing_option.first(option_length);
    command += ">";
    command += listing_file_name;
    note_listing_failure(run_shell_command(command));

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
            state.read_error_site = error_site::reading_a_window;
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
