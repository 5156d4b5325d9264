/*
 * Builds the expected screens as text pictures and drives the browser through its terminal session
 * to reach them. The picture builders frame each row in bars and end with a cursor line, the form
 * that play() hands to expect_screen(). The drivers wait for the terminal to show one state before
 * typing the next line, since typing ahead would mix the echo into the wrong row.
 */
#include "screen_browser.h"

#include <gtest/gtest.h>

namespace tovik::test {

const std::string key_line_row =
    "|{BR:Tovik V 1.00 \u2588\u2588 /=fname /q=quit /h=help /=down /u=up "
    "/x=exec /r=refresh \"=same}|";

const std::string separator_row = "|" + std::string(79, '_') + "|";

const std::string hit_return_prompt = "{R:Tovik: hit Return.}";

std::string page_picture(const std::vector<std::string>& names, std::string_view directory_line,
                         int cursor_row) {
    std::string picture = separator_row + "\n";
    for (const auto& name : names) {
        picture += "|__________ " + name + "|\n";
    }
    // Row 1 is the separator and names start at row 2, so three names take rows 2 to 4 and the
    // fill runs from 5 to 22. The directory and key lines then land on rows 23 and 24. More than
    // 21 names would push them down and make the picture too long.
    for (std::size_t row = names.size() + 2; row <= 22; ++row) {
        picture += "||\n";
    }
    picture += '|';
    picture += directory_line;
    picture += "|\n";
    picture += key_line_row + "\n";
    return picture + "cursor " + std::to_string(cursor_row) + ",1\n";
}

std::string directory_page(const std::vector<std::string>& names, std::string_view directory,
                           int cursor_row) {
    return page_picture(names, "Directory: " + std::string(directory) + " option: ", cursor_row);
}

std::string screen_of(const std::vector<std::string>& shown, int cursor_row, int cursor_column) {
    std::string picture;
    // The picture has 24 rows whatever the size of `shown`; entries past the 24th are dropped. A
    // "*" row goes in without frames.
    for (std::size_t k = 0; k < 24; ++k) {
        if (k < shown.size()) {
            picture += shown[k] == "*" ? "*\n" : "|" + shown[k] + "|\n";
        } else {
            picture += "||\n";
        }
    }
    return picture + "cursor " + std::to_string(cursor_row) + "," + std::to_string(cursor_column) +
           "\n";
}

// Both ends are included, and a `first` above `last` gives an empty list.
std::vector<std::string> numbered(int first, int last) {
    std::vector<std::string> names;
    for (int k = first; k <= last; ++k) {
        names.push_back("file" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".txt");
    }
    return names;
}

void long_tree(temp_tree& tree) {
    tree.private_dir("swap");
    for (const auto& name : numbered(0, 44)) {
        tree.file("work/" + name);
    }
}

void small_tree(temp_tree& tree, bool with_swap) {
    if (with_swap) {
        tree.private_dir("swap");
    }
    tree.dir("work/sub");
    tree.dir("work/bin");
    tree.file("work/readme.txt");
    tree.file("work/alpha.txt");
}

session_options browser_in(const temp_tree& tree) {
    return session_options().in(tree.str() + "/work").drive(tree.str());
}

bool answer(terminal_session& term, std::string_view line, call_site where) {
    if (!term.wait_for_output_tail("\x1b[1m")) {
        // Reported at the caller's line, not here. The failure is not fatal, so a caller that
        // can't go on must test the result.
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "The browser does not wait at a row prompt. Screen:\n"
            << term.screen().picture();
        return false;
    }
    term.enter(line);
    return true;
}

// From row 1 to row 3 this types two Returns, each after the cursor has reached the row before.
// With the cursor already at `row` or below, nothing is typed.
void walk_to(terminal_session& term, int row) {
    for (int next = term.screen().cursor_row + 1; next <= row; ++next) {
        term.enter("");
        ASSERT_TRUE(term.wait_until([next](const screen_snapshot& s) {
            return s.cursor_row == next;
        })) << term.screen().picture();
    }
}

void play(terminal_session& term, const screen_step& step) {
    SCOPED_TRACE("row " + std::to_string(step.row) + ", typed \"" + step.line + "\"");
    walk_to(term, step.row);
    // A failed ASSERT leaves only walk_to(); without this check the line would be typed on the
    // wrong row.
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    term.enter(step.line);
    if (step.screen.empty()) {
        ASSERT_TRUE(term.expect_exit(0));
    } else {
        ASSERT_TRUE(term.expect_screen(step.screen));
    }
}

// The tree is a member of the fixture, so it outlives a session held in the test body. Its "work"
// directory is not made here: the test fills the tree first.
std::unique_ptr<terminal_session> browser_test::start(const std::string& directory) {
    return std::make_unique<terminal_session>(TOVIK_BINARY, std::vector<std::string>{directory},
                                              browser_in(tree));
}

} // namespace tovik::test
