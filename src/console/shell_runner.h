// The bridge to the DOS command interpreter: every directory change,
// listing, capture, file view and user command is one line run by it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovik {

// Runs one command line through the interpreter of COMSPEC, else
// command.com along PATH, and waits for it. The line ends at its first NUL.
// Returns the kind of ending in the high byte and the exit code in the low
// byte, or -1 when nothing could be started.
std::int32_t run_shell_command(std::string_view command_line);

} // namespace tovik
