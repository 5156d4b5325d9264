// Running one command line: its pipes, its redirections, and each command.
#pragma once

#include <string_view>

namespace tovik::interpreter {

// Runs a line of code page 437 text and returns its exit status. The
// commands of a pipe run one after another, each reading what the one
// before wrote into a temporary file, as on DOS. A redirection whose file
// cannot be made or found is reported before anything runs, and nothing
// runs then.
int run_command_line(std::string_view line);

} // namespace tovik::interpreter
