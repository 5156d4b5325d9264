// What the tests reach inside the console beyond its public interface. The
// definitions live in the console's own sources, which include this header.
#pragma once

namespace tovik {

// Runs the console on the given descriptors in the given mode, with both
// flags of every side false.
void console_start_on(int input_fd, int output_fd, int error_fd, bool terminal);

// Whether a line is open on a side, and whether the last record was a
// continued one; the tests see the output side's, to check the framing of
// records.
struct console_flags {
    bool line_open = false;
    bool continued = false;
};
console_flags console_output_flags();

} // namespace tovik
