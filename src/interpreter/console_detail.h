// What the files of the interpreter's console share below its interface:
// writing to the terminal until Ctrl-C, the line after a Ctrl-C, the
// window's size, and the wait for a key on the controlling terminal.
#pragma once

#include <string_view>

#include "host/terminal.h"

namespace tovik::interpreter {

// Ctrl-C ends a write that it cuts short, but what is written after it
// (its "^C" echo above all) still goes out.
bool write_until_break(int fd, std::string_view data);

// show_break() without flushing what stands before: the pager calls it
// while it writes.
void write_break_line();

// The size of the window standard output shows in; 24 by 80 where it says
// less.
host::terminal_size window_size();

// Shows `prompt` and waits for one key on the controlling terminal,
// whatever standard input is. False at Ctrl-C or when no key can be read.
bool wait_for_key(std::string_view prompt);

} // namespace tovik::interpreter
