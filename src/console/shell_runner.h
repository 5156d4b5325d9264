// The bridge to the DOS command interpreter: every directory change,
// listing, capture, file view and user command is one line run by it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovik {

// Runs one command line through the interpreter of COMSPEC, else
// command.com along PATH, and waits for it. The line ends at its first NUL.
// Returns the kind of ending in the high byte and the exit code in the low
// byte, or -1 when nothing could be started.
std::int32_t run_shell_command(std::string_view command_line);

// From now on, what the interpreter writes on its error output is also
// read, until the first line of it is taken: a start that it refused (an
// invalid switch, a directory that does not exist) says so on the page it
// leads to, where the message would otherwise be drawn over at once.
void watch_interpreter_errors();
// The first line the interpreter wrote on its error output since the watch
// began, in code page 437 with control characters as "?", at most 79
// characters; empty when it wrote none. Ends the watch.
std::string take_interpreter_error();

} // namespace tovik
