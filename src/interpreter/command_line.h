// Running one command line: its pipes, its redirections, and each command.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "interpreter/parse.h"

namespace tovik::interpreter {

// The longest command line, before and after its %-expansions: the rest is
// cut, as DOS cuts its lines (at 127 there; the browser's lines are longer).
// What a batch file doubles at each step stops growing here.
constexpr std::size_t longest_line = 8191;

// Runs a line of code page 437 text and returns its exit status. The
// commands of a pipe run one after another, each reading what the one
// before wrote into a temporary file, as on DOS. A redirection whose file
// cannot be made or found is reported before anything runs, and nothing
// runs then.
//
// A typed line (expand set) has each %NAME% replaced first: after the line
// is split into its commands, pipes and redirections, so that a value's
// "|", "<" and ">" stay text.
//
// The context is what the line runs inside of: CALL, a FOR's command.
int run_command_line(std::string_view line, bool expand = false, line_context context = {});

// A line cut to the longest one.
std::string_view within_line_limit(std::string_view line);

// The same with another rewriting of each command's text than %NAME%: a
// batch file's lines have their parameters replaced.
int run_command_line_with(std::string_view line,
                          const std::function<std::string(std::string_view)>& expand,
                          line_context context = {});

// The console device CON while a line runs: the interpreter's own standard
// input and output as they were before the line's pipes and redirections.
int console_input();
int console_output();

} // namespace tovik::interpreter
