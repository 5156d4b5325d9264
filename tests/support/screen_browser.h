// Pieces shared by the browser's screen tests: the browser on the emulated
// terminal over a fixture tree, and the pictures of its page.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {

// The key line as the terminal shows it, in picture form with its frames.
extern const std::string key_line_row;
// The separator line of row 1, framed.
extern const std::string separator_row;
// The prompt after a command or a file shown, in picture form.
extern const std::string hit_return_prompt;

// A whole page: the separator line, a row line for each name, empty fill
// lines, the empty line 22, the directory line (as shown, without frames),
// the key line, and the cursor at column 1 of `cursor_row`.
std::string page_picture(const std::vector<std::string>& names, std::string_view directory_line,
                         int cursor_row = 1);
// The page of a directory listed without an option: its directory line
// reads "Directory: <directory> option: ".
std::string directory_page(const std::vector<std::string>& names, std::string_view directory,
                           int cursor_row);
// A screen holding `shown` from line 1 on, the rest empty; a line "*"
// matches anything.
std::string screen_of(const std::vector<std::string>& shown, int cursor_row, int cursor_column);

// file<first>.txt to file<last>.txt, numbers in two digits.
std::vector<std::string> numbered(int first, int last);
// The scratch directory and 45 files in work: file00.txt to file44.txt.
void long_tree(temp_tree& tree);
// Two directories and two empty files in work, and the scratch directory
// unless told otherwise.
void small_tree(temp_tree& tree, bool with_swap = true);

// How the browser starts over a tree: drive C:\ on the tree's root, in the
// tree's "work" directory (C:\WORK).
session_options browser_in(const temp_tree& tree);

// Types `line` and Return at the walk's prompt, once the browser waits
// there: the bold that starts the prompt is the last thing it wrote, and
// typing earlier would echo the line without it.
bool answer(terminal_session& term, std::string_view line,
            call_site where = call_site());

// Return on each row from the cursor's down to `row`.
void walk_to(terminal_session& term, int row);

// A line typed on a row and the screen it leads to.
struct screen_step {
    int row; // walked to first, from the cursor's row; 0 or 1: typed where it stands
    std::string line;
    std::string screen; // empty: the program ends with status 0
};

// Walks to the step's row, types its line and waits for its screen (or the
// end); a mismatch is a fatal failure of the test.
void play(terminal_session& term, const screen_step& step);

// A test of the browser over a tree of its own, started in a directory.
class browser_test : public ::testing::Test {
  protected:
    // The browser on the tree as browser_in() starts it, given `directory`.
    std::unique_ptr<terminal_session> start(const std::string& directory);

    temp_tree tree;
};

} // namespace tovik::test
