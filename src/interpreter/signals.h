// Ctrl-C and the terminal mode. Ctrl-C ends the running internal command,
// not the interpreter: the handler only raises a flag that the commands
// look at between steps, and blocking reads return early because the
// handler is installed without restarting them.
#pragma once

#include <termios.h>

namespace tovik::interpreter {

void install_signal_handlers();

// True once Ctrl-C was pressed since the last clear_break().
bool break_requested();
void clear_break();

// The terminal whose mode is changed for one key press. Its saved mode is
// put back by forget_terminal_mode(), or by the handler of a signal that
// ends the interpreter meanwhile.
void remember_terminal_mode(int fd, const termios& saved);
void forget_terminal_mode();

} // namespace tovik::interpreter
