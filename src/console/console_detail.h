// What the files of the console share: its one state (the descriptors, the
// flags of the records, the composed screen and its log, the typed keys),
// and the steps each file takes from another. Private to src/console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/console_testing.h"

namespace tovik::console_detail {

// Where our own output leaves the cursor's column, and the attributes, read
// from the bytes as they go out.
struct output_reader {
    enum class mode { text, escape, sequence };
    mode at = mode::text;
    std::string parameters;
    int column = 1;
    bool attributes = false;
    bool homed = false; // the last sequence was ESC [H
};

struct console_state {
    int input_fd = 0;
    int output_fd = 1;
    int error_fd = 2;
    // Both standard streams on the terminal: input and output share one
    // pair of flags. Otherwise each side keeps its own.
    bool shared_flags = false;
    // The input is a terminal, taken over by the host layer: keys are read
    // one at a time and echoed by the program.
    bool typed_input = false;
    // The output is a terminal: converted to its character set, composed in
    // `pending` and written with one call when the program next reads,
    // starts a child or ends.
    bool screen_output = false;
    console_flags output;
    console_flags input;

    std::string pending;
    // What was written since the screen was last erased, to draw it again.
    std::string screen_log;
    output_reader reader;
    // The screen is smaller than the page: output only goes to the log.
    bool too_small = false;
    // What a child wrote stands on the screen, which the log does not hold:
    // until the screen is next erased, a change of size leaves it alone.
    bool child_output_shown = false;
    // Typed bytes not yet taken: typeahead waits here for the next read.
    std::string typed;
    // Of the typed bytes still to come, after the first `echoed_after`, the
    // next `echoed_count` were typed while a child had the terminal, which
    // echoed them: they are taken without an echo of ours.
    std::size_t echoed_after = 0;
    std::size_t echoed_count = 0;
    // Typed bytes that waited unread when a child was given the terminal.
    std::size_t waiting_before_child = 0;
    // The line read before, the template of F1 and F3.
    std::string previous_line;
};

extern console_state console;

// Attributes off and the screen erased, before the size message or the
// page drawn again.
inline constexpr std::string_view clear_page = "\x1b[0m\x1b[H\x1b[2J";

/* ------------------------- Output (records.cpp) ------------------------ */

// False, with errno set, when the descriptor refuses the bytes.
bool send_bytes(int fd, std::string_view bytes);
// Writes the composed screen bytes with one call; a failure ends the
// process.
void flush_output();
// A failed console read or write: a line on the error output, status 1.
[[noreturn]] void console_failure(std::string_view what, std::string_view reason);
// Ctrl-C: the browser ends as the quit command leaves the screen.
[[noreturn]] void end_by_interrupt();

/* ----------------- What the screen shows (output_follower.cpp) --------- */

// Takes console bytes (code page 437): on a screen into the composed
// update, converted; otherwise written as they stand.
void console_write(std::string_view bytes);

/* --------------------- Screen size (screen_size.cpp) ------------------- */

// The columns at which the terminal wraps a line; 80 when the keys do not
// come from a terminal.
int screen_columns();
bool size_is_too_small();
// In place of the page: the size needed and how to go on.
void show_size_needed();
// The page or the size message, as the terminal's size now asks.
void apply_size();
// A change of size seen since the last look.
void check_size();
// The screen as it was, after a job-control stop.
void draw_again_after_stop();

} // namespace tovik::console_detail
