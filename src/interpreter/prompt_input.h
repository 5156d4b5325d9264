// The line typed at the interpreter's prompt on a terminal: the browser's
// line editing (echo as each key is read, Backspace, Delete, the arrows,
// Home, End, Esc, F1 and F3), and the history DOSKEY keeps: Up and Down
// recall earlier lines, Page Up and Page Down the oldest and the newest,
// F7 lists them and F8 finds the last one that starts with what is typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::interpreter {

// Shows `prompt` (code page 437) and reads one line from the terminal on
// standard input. The line in code page 437; nullopt at the
// end of input (Ctrl-D on an empty line) or at Ctrl-C.
std::optional<std::string> read_prompt_line(std::string_view prompt);

} // namespace tovik::interpreter
