// Pieces shared by the browser's screen tests: the browser on the emulated
// terminal over a fixture tree, and the pictures of its page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {

// The key line as the terminal shows it, in picture form with its frames.
extern const std::string key_line_row;
// The separator line of row 1, framed.
extern const std::string separator_row;

// A whole page: the separator line, a row line for each name, empty fill
// lines, the empty line 22, the directory line (as shown, without frames),
// the key line, and the cursor at column 1 of `cursor_row`.
std::string page_picture(const std::vector<std::string>& names, std::string_view directory_line,
                         int cursor_row = 1);

// How the browser starts over a tree: drive C:\ on the tree's root, in the
// tree's "work" directory (C:\WORK).
session_options browser_in(const temp_tree& tree);

// Types `line` and Return at the walk's prompt, once the browser waits
// there: the bold that starts the prompt is the last thing it wrote, and
// typing earlier would echo the line without it.
bool answer(terminal_session& term, std::string_view line,
            std::source_location where = std::source_location::current());

} // namespace tovik::test
