// Ctrl-C. Ctrl-C ends the running internal command, not the interpreter:
// the handler only raises a flag that the commands look at between steps,
// and blocking reads return early because the handler is installed without
// restarting them. The signals that end the interpreter give the terminal
// its mode back first.
#pragma once

#include <string_view>

namespace tovik::interpreter {

void install_signal_handlers();

// True once Ctrl-C was pressed since the last clear_break().
bool break_requested();
void clear_break();

// Whether the last Ctrl-C came while the interpreter had the terminal's echo
// off (at the prompt, or waiting for a key), so that the terminal did not
// show it.
bool break_came_unechoed();

// True once for each Ctrl-C (until clear_break()): the first to show that
// Ctrl-C on the screen does so, the others leave it.
bool take_break_display();

} // namespace tovik::interpreter
