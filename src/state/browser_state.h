// The browser state: one set of shared variables, created at program start
// and living until the process ends. Every operation of the browser reads
// and writes it directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/listing_file.h"
#include "state/fixed_text.h"

namespace tovik {

inline constexpr std::int32_t page_rows = 21;   // page row r is screen line r
inline constexpr std::int32_t window_size = 20; // entries on rows 2 to 21
inline constexpr char listing_file_name[] = "C:\\Swap\\Tovik.Tmp";
inline constexpr char capture_file_name[] = "C:\\Swap\\CD.Tmp";
static_assert(host::line_capacity == text_size, "a line read from a file fills one text");

// The site numbers the listing-file error messages give, one for each place
// that reads, steps back over or rewinds the listing.
namespace error_site {
inline constexpr std::int32_t reading_a_window = 1;   // a window read by load_page
inline constexpr std::int32_t reading_to_the_end = 2; // back behind the last line
inline constexpr std::int32_t rewinding_back_a_page = 1;
inline constexpr std::int32_t rewinding_at_the_end = 2;
inline constexpr std::int32_t rewinding_for_a_search = 3;
inline constexpr std::int32_t stepping_back_a_page = 2;
inline constexpr std::int32_t stepping_back_over_the_window = 3;
} // namespace error_site

struct browser_state {
    // Start-up and arguments.
    float program_version = 0.0F;
    std::int32_t argument_count = 0;
    fixed_text current_directory;
    std::int32_t current_directory_length = 0;
    // The host directory the browser stands in, held beside its DOS text:
    // directories whose DOS text is unknown (too long to be held) still
    // differ here.
    std::string current_host_directory;
    fixed_text listing_option;
    std::int32_t listing_option_length = 0;

    // Working-directory capture scratch pair.
    fixed_text captured_directory;
    std::int32_t captured_directory_length = 0;

    // Page loader: the listing file, open while its windows are shown.
    host::sequential_file listing_file;
    // Why the listing on display is short, shown on line 22; empty when it
    // was written whole.
    std::string listing_failure;
    fixed_text listing_line;
    std::int32_t listing_line_length = 0;
    std::int32_t name_start = 0;
    std::int32_t name_length = 0;
    std::int32_t records_read = 0;
    std::int32_t page_row = 0;

    // Page model, indexed by row 1 to 21 (element 0 is unused).
    std::array<fixed_text, page_rows + 1> page_names{};
    std::array<std::int32_t, page_rows + 1> page_name_lengths{};
    std::int32_t page_entry_count = 0;

    // Search.
    bool search_mode = false;
    fixed_text search_pattern;
    std::int32_t search_pattern_length = 0;
    bool search_found = false;
    std::int32_t match_row = 0;

    // Cursor and command.
    fixed_text command_line = fixed_text::blanks();
    std::int32_t command_length = 0;
    fixed_text last_command;
    std::int32_t cursor_row = 0;
    std::int32_t cursor_target_row = 0;
    std::int32_t page_last_row = 0;
    bool position_moved = false;

    // Site numbers of the listing-file error messages.
    std::int32_t read_error_site = 0;
    std::int32_t backspace_error_site = 0;
    std::int32_t rewind_error_site = 0;
};

// The one instance. Tests reset it with `state = browser_state{}`.
extern browser_state state;

} // namespace tovik
