// Batch files as DOS runs them: read a line at a time, their parameters,
// labels, and the commands that steer them (CALL, FOR, GOTO, IF, SHIFT,
// PAUSE).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/commands.h"

namespace tovik::interpreter {

// True when a host path names a batch file (its extension is .BAT in any
// case).
bool is_batch_path(std::string_view host_path);

// The parameters of a batch run from a command: its name as typed, then
// the words of its tail split at blanks, commas, semicolons and equal signs
// outside quotes; quotes stay, as DOS hands them on.
std::vector<std::string> batch_parameters(std::string_view name, std::string_view tail);

// Runs the batch file at a host path with these parameters (%0 first).
// Started from inside another batch and not `called` (by CALL), it takes
// that batch's place, which then ends; otherwise it runs to its end and
// returns the status of its last command.
int run_batch(const std::string& host_path, std::vector<std::string> parameters, bool called);

bool in_batch();

// The most batch lines that may run from now on, for a caller that must
// see every batch end (a fuzzer feeding endless loops); past them every
// batch ends as at Ctrl-C answered Yes. Unbounded unless asked.
void limit_batch_lines(std::size_t lines);

int call_command(invocation& in);
int for_command(invocation& in);
int goto_command(invocation& in);
int if_command(invocation& in);
int shift_command(invocation& in);
int pause_command(invocation& in);

} // namespace tovik::interpreter
