// Page display and screen clearing. A page is drawn from scratch in four
// pieces as the loader fills it; page row r is always screen line r, and
// the key line on line 24 is left as a continued record so that the cursor
// can be sent home without a line end.
#include "screen/screen.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/shell_runner.h"
#include "state/browser_state.h"

namespace tovik {

namespace {

constexpr std::string_view separator_line = "__________"
                                            "__________"
                                            "__________"
                                            "__________"
                                            "__________"
                                            "__________"
                                            "__________"
                                            "_________";

// Directory and option together get at most 62 columns of the 80.
constexpr std::int32_t directory_line_room = 61;

// Behind "Directory: . option: ", what is left of the 80 columns.
constexpr std::int32_t unknown_directory_option_room = 59;

// The last min(n, 69) characters of a name fit behind the input field.
constexpr std::int32_t name_tail_room = 69;

void show_directory_line() {
    const fixed_text& directory = state.current_directory;
    const fixed_text& option = state.listing_option;
    const std::int32_t directory_length = state.current_directory_length;
    const std::int32_t option_length = state.listing_option_length;

    if (directory_length == 1) {
        // "Directory: . option: " takes 21 of the 80 columns: the option
        // keeps its last 59 characters, and the line never wraps.
        const std::int32_t option_from =
            std::max(1, option_length - (unknown_directory_option_room - 1));
        write_record(
            {lit(" Directory: . option: "), outside_text(option, option_from, option_length)});
    } else if (directory_length + option_length <= directory_line_room) {
        write_record({lit(" Directory:"), outside_text(directory, 1, directory_length),
                      lit(" option:"), outside_text(option, 1, option_length)});
    } else {
        // The directory keeps its tail, at least 51 characters of it; the
        // option keeps its head in what is left.
        const std::int32_t directory_room = std::max(50, directory_line_room - option_length);
        const std::int32_t directory_from = std::max(1, directory_length - directory_room);
        const std::int32_t option_shown =
            std::min(directory_line_room - directory_room, option_length);
        write_record({lit(" Directory:"), outside_text(directory, directory_from, directory_length),
                      lit(" option:"), outside_text(option, 1, option_shown)});
    }
}

void show_key_line() {
    write_continued_record({skip(1), lit("\x1b[1m\x1b[7mTovik V "),
                            fixed(static_cast<double>(state.program_version), 4, 2),
                            lit(" \xDB\xDB /=fname /q=quit /h=help"),
                            lit(" /=down /u=up /x=exec /r=refresh \"=same"), lit("\x1b[0m")});
}

} // namespace

// ---- Clearing ----

// The leading blank is carriage control when the record starts a line, and
// is shown and erased at once when it follows a continued record; either
// way the screen is empty and the next record goes on at line 1, column 1.
void clear_screen() {
    write_continued_record({skip(1), lit("\x1b[H\x1b[J")});
}

// ---- The page ----

void show_page_top() {
    clear_screen();
    write_record({lit(separator_line)});
}

void show_page_row(std::int32_t row) {
    const auto index = static_cast<std::size_t>(row);
    const std::int32_t name_length = state.page_name_lengths[index];
    const std::int32_t name_from = std::max(1, name_length - (name_tail_room - 1));
    write_record(
        {lit(" __________ "), outside_text(state.page_names[index], name_from, name_length)});
}

void show_page_bottom(std::int32_t first_fill_row) {
    for (std::int32_t row = first_fill_row; row <= page_rows; ++row) {
        write_record({});
    }
    // The first page after the start says what the interpreter refused of
    // it, on every page of that listing: an empty page or the directory the
    // browser started in is otherwise taken for what was asked.
    std::string refused = take_interpreter_error();
    if (state.listing_failure.empty() && !refused.empty()) {
        state.listing_failure = std::move(refused);
    }
    // Line 22: empty, unless the listing could not be written whole or the
    // start was refused.
    const std::string_view failure = std::string_view(state.listing_failure).substr(0, 79);
    write_record({skip(1), lit(failure)});
    show_directory_line();
    show_key_line();
}

// Follows the continued key line, so the escape is data and no line end is
// written; the walk's first prompt goes on from here.
void home_cursor() {
    write_continued_record({lit("\x1b[H")});
}

} // namespace tovik
