// The screen's size: the page needs 80 columns and 24 rows. On a smaller
// screen a message takes the page's place until the screen is large enough,
// and the page is drawn again from what the screen showed.
#include <algorithm>
#include <array>
#include <string>

#include "console/console.h"
#include "console/console_detail.h"
#include "host/console_io.h"
#include "host/keys.h"
#include "host/terminal.h"

namespace tovik::console_detail {

namespace {

// The page needs a screen of this size; a larger one keeps it at the top.
constexpr int needed_rows = 24;
constexpr int needed_columns = 80;

// While the screen is too small nothing of the page shows: two lines say
// what is needed and how to leave. When it is large enough again, what was
// written since the last erase is written again, which leaves the page, its
// echo and the cursor as they were. (What a child wrote is not kept; its prompt comes
// back without it.)
// Keys that came while the screen was too small were typed blind: when it
// is large again, each of them still waiting is refused with the bell, so
// that none acts on an entry the user could not see.
void refuse_blind_keys() {
    console.pending.clear();
    console.echoed_count = 0;
    // Only what waits already: a key cut short is decided as it stands.
    host::key_reader waiting(
        console.typed, host::terminal_keys(), host::terminal_is_utf8(),
        [](std::string& typed, int) {
            std::array<char, 1024> chunk{};
            const ssize_t n = host::terminal_wait(0) == host::terminal_event::input
                                  ? host::read_once(console.input_fd, chunk.data(), chunk.size())
                                  : 0;
            if (n <= 0) {
                return typed.empty() ? host::key_wait::ended : host::key_wait::timed_out;
            }
            typed.append(chunk.data(), static_cast<std::size_t>(n));
            return host::key_wait::more;
        });
    while (waiting.next_decoded()) {
        console.pending += '\a';
    }
}

// The page drawn again, on a cleared screen, from what the browser wrote
// since the screen was last erased.
void draw_log_again() {
    console.pending += clear_page;
    console.pending += console.screen_log;
    console.too_small = false;
}

} // namespace

int screen_columns() {
    return console.typed_input ? std::max(1, host::terminal_current_size().columns)
                               : needed_columns;
}

bool size_is_too_small() {
    const host::terminal_size size = host::terminal_current_size();
    return size.rows < needed_rows || size.columns < needed_columns;
}

// In place of the page: the size needed, the size there is, and how to go
// on. Keys are refused meanwhile, but Ctrl-C leaves.
void show_size_needed() {
    const host::terminal_size size = host::terminal_current_size();
    console.pending.clear();
    console.pending += clear_page;
    console.pending += "tovik needs " + std::to_string(needed_columns) + "x" +
                       std::to_string(needed_rows) + ", the terminal is " +
                       std::to_string(size.columns) + "x" + std::to_string(size.rows);
    console.pending += "\r\nmake the window at least " + std::to_string(needed_columns) + "x" +
                       std::to_string(needed_rows) + ", or press Ctrl-C to leave";
    console.too_small = true;
}

void apply_size() {
    // A command's output stays as the terminal keeps it, whatever its size.
    if (!console.typed_input || !console.screen_output || console.child_output_shown) {
        return;
    }
    const bool small = size_is_too_small();
    if (!small && !console.too_small) {
        // Large enough before and after: the page stays as the terminal
        // keeps it.
        return;
    }
    if (small) {
        show_size_needed();
    } else {
        refuse_blind_keys();
        draw_log_again();
    }
    flush_output();
}

// Continued after a job-control stop: the shell wrote over the screen and
// may have changed the terminal's settings. The terminal is taken back and
// what the browser wrote since the screen was last erased is written again,
// which leaves the page, its echo and the cursor as they were; a child's
// output, which it cannot write again, is left as the shell left it.
void draw_again_after_stop() {
    host::terminal_take_back();
    if (console.child_output_shown) {
        return;
    }
    if (size_is_too_small()) {
        show_size_needed();
    } else {
        console.pending.clear();
        draw_log_again();
    }
    flush_output();
}

// A change of size seen since the last look.
void check_size() {
    if (console.typed_input && host::terminal_size_changed()) {
        apply_size();
    }
}

} // namespace tovik::console_detail

namespace tovik {

using namespace console_detail;

std::int32_t console_columns() {
    return console.screen_output ? screen_columns() : needed_columns;
}

} // namespace tovik
