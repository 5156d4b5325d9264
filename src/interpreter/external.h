// Programs of the host run from a DOS command line.
#pragma once

#include "interpreter/parse.h"

namespace tovik::interpreter {

// Runs the program a command names: COMMAND is this interpreter again;
// another name is looked for as find_program says, and a batch file found
// so is run by this interpreter, as a call when the command is run under
// CALL. Its words that are
// DOS paths reach it as host paths. Returns its exit status, or 1 with
// "Bad command or file name" when there is no such program.
int run_external(const command_text& command);

} // namespace tovik::interpreter
