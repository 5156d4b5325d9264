// The console's state, its start on the standard streams, and the terminal
// handed to a child and taken back.
#include "console/console.h"

#include <algorithm>

#include "console/console_detail.h"
#include "console/console_testing.h"
#include "host/console_io.h"
#include "host/terminal.h"

namespace tovik::console_detail {

console_state console;

namespace {

void start(int input_fd, int output_fd, int error_fd, bool terminal) {
    host::terminal_release();
    console = console_state{};
    console.input_fd = input_fd;
    console.output_fd = output_fd;
    console.error_fd = error_fd;
    console.shared_flags = terminal;
    console.screen_output = host::is_terminal(output_fd);
    console.typed_input = host::terminal_start(input_fd, output_fd);
    if (console.screen_output && !console.typed_input) {
        host::terminal_use_locale();
    }
    if (console.typed_input && console.screen_output && size_is_too_small()) {
        apply_size();
    }
    // A reader that went away makes the write fail, reported like any
    // other failed write, instead of killing the browser unannounced.
    host::fail_writes_to_broken_pipes();
}

} // namespace

} // namespace tovik::console_detail

namespace tovik {

using namespace console_detail;

void console_start() {
    start(host::standard_input, host::standard_output, host::standard_error,
          host::is_terminal(host::standard_input) && host::is_terminal(host::standard_output));
}

// Runs the console on the given descriptors, for the tests.
void console_start_on(int input_fd, int output_fd, int error_fd, bool terminal) {
    start(input_fd, output_fd, error_fd, terminal);
}

// A child gets the terminal in the user's settings, with everything
// composed so far on the screen; afterwards the browser takes it back and
// looks at its size again.
void console_release_terminal() {
    flush_output();
    // On a screen too small for the page the child writes behind the size
    // message, which stays until the screen is large enough.
    if (!console.too_small) {
        console.child_output_shown = true;
    }
    console.waiting_before_child = console.typed_input ? host::terminal_bytes_waiting() : 0;
    host::terminal_release();
}

// Keys typed while the child ran were echoed by the terminal in the user's
// settings: those still unread (all that wait beyond what waited before)
// are not echoed again when the browser reads them.
void console_reclaim_terminal() {
    host::terminal_reclaim();
    if (console.typed_input && host::terminal_user_echoes()) {
        const std::size_t waiting = host::terminal_bytes_waiting();
        console.echoed_after =
            console.typed.size() + std::min(waiting, console.waiting_before_child);
        console.echoed_count = waiting - std::min(waiting, console.waiting_before_child);
    }
    // The size may have changed either way while the child ran.
    apply_size();
}

// The tests' view of the output side.
console_flags console_output_flags() {
    return console.output;
}

} // namespace tovik
