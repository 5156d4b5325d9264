// Walking the page on the terminal: the row prompts, the comma and "/'"
// movements, repeating a command, and going to the bottom or to a name.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen_browser.h"
#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

const char* const work_line = "Directory: c:\\work\\ option: ";

const std::vector<std::string> small_names = {"bin", "sub", "alpha.txt", "readme.txt"};

TEST(BrowserWalk, ReturnWalksDownAndPastTheLastRowBackToRowOne) {
    temp_tree tree;
    small_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    for (int row = 1; row <= 4; ++row) {
        ASSERT_TRUE(answer(term, ""));
        EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
        EXPECT_TRUE(term.expect_screen(page_picture(small_names, work_line, row + 1)));
    }
    ASSERT_TRUE(answer(term, ""));
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(term.expect_screen(page_picture(small_names, work_line, 1)));
}

TEST(BrowserWalk, CommaGoesUpOneRowAndPutsTheUnderscoreBack) {
    temp_tree tree;
    small_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    for (int row = 1; row <= 4; ++row) {
        ASSERT_TRUE(answer(term, ""));
    }
    // Typed on row 5; what follows the comma stays behind the underscore.
    ASSERT_TRUE(answer(term, ",x"));
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(term.expect_screen(R"(
        |_______________________________________________________________________________|
        |__________ bin|
        |__________ sub|
        |__________ alpha.txt|
        |_{B:x}________ readme.txt|
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        |Directory: c:\work\ option: |
        |{BR:Tovik V 1.00 ██ /=fname /q=quit /h=help /=down /u=up /x=exec /r=refresh "=same}|
        cursor 4,1
    )"));
    // On row 1 the comma stays on row 1.
    for (int row = 4; row > 1; --row) {
        ASSERT_TRUE(answer(term, ","));
    }
    ASSERT_TRUE(answer(term, ","));
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(term.expect_screen(R"(
        |_______________________________________________________________________________|
        |__________ bin|
        |__________ sub|
        |__________ alpha.txt|
        |_{B:x}________ readme.txt|
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        cursor 1,1
    )"));
}

TEST(BrowserWalk, SlashApostropheGoesToTheLastRow) {
    temp_tree tree;
    small_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    ASSERT_TRUE(answer(term, "/'"));
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    // The two typed characters are underscores again.
    EXPECT_TRUE(term.expect_screen(page_picture(small_names, work_line, 5)));
    // On the last row it stays there.
    ASSERT_TRUE(answer(term, "/'"));
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(term.expect_screen(page_picture(small_names, work_line, 5)));
}

TEST(BrowserWalk, QuoteRepeatsTheLastCommand) {
    temp_tree tree;
    long_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    ASSERT_TRUE(answer(term, "//"));
    ASSERT_TRUE(term.expect_screen(page_picture(numbered(20, 39), work_line)));
    // A blank line in between is not remembered.
    ASSERT_TRUE(answer(term, ""));
    ASSERT_TRUE(answer(term, "\""));
    EXPECT_TRUE(term.expect_screen(page_picture(numbered(40, 44), work_line)));
    // Before it ran, the restored command was shown in bold right after the
    // quote on row 2: a blank in column 1 of row 3, then up one line. (The
    // browser echoes Return as CR LF, which the terminal sends as CR CR LF.)
    EXPECT_NE(term.output().find("\"\r\r\n\x1b[0m \x1b[A\x1b[1m//\x1b[0m"), std::string::npos);
}

// A line too long to run on its row is dropped and the walk goes on to the
// next row. The repeat of one that the screen wraps leaves the cursor on
// that next row as a typed one does, so that what is typed there acts on
// the row the cursor shows.
TEST(BrowserWalk, TheRepeatOfALineTheScreenWrapsLeavesTheCursorOnTheNextRow) {
    temp_tree tree;
    tree.private_dir("swap");
    // A directory of 126 characters and names of 9: a line of 120 on a row
    // is past the 250 of a command line.
    std::string dos = "c:\\work";
    std::string host = "work";
    for (int level = 1; level <= 13; ++level) {
        const std::string name = "dir" + std::to_string(10000 + level);
        dos += "\\" + name;
        host += "/" + name;
    }
    const std::vector<std::string> names = {"alpha.txt", "bravo.txt", "delta.txt", "gamma.txt"};
    for (const auto& name : names) {
        tree.file(host + "/" + name);
    }
    terminal_session term(TOVIK_BINARY, {dos}, browser_in(tree));
    ASSERT_TRUE(answer(term, ""));
    const std::string line = "echo " + std::string(115, 'x');
    ASSERT_TRUE(answer(term, line));
    ASSERT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_EQ(term.screen().cursor_row, 3) << term.screen().picture();
    ASSERT_TRUE(answer(term, "\""));
    ASSERT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    term.type("z");
    ASSERT_TRUE(term.wait_until([](const screen_snapshot& s) {
        return s.cursor_row == 4 && s.cursor_column == 2;
    })) << term.screen().picture();
    const auto rows = term.text_rows();
    // Row 3 holds the quote and the line from column 2, wrapped onto row 4,
    // where the "z" stands in column 1.
    EXPECT_EQ(rows[2], "\"" + line.substr(0, 79)) << term.screen().picture();
    EXPECT_TRUE(rows[3].starts_with("z" + line.substr(80))) << term.screen().picture();
}

TEST(BrowserWalk, QuoteWithNothingRememberedGoesOnToTheNextRowInBold) {
    temp_tree tree;
    small_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    ASSERT_TRUE(answer(term, ""));
    ASSERT_TRUE(answer(term, "\""));
    // The next prompt starts row 3 with nothing of its escape shown, and
    // what is typed there is bold.
    ASSERT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    term.type("x");
    EXPECT_TRUE(term.expect_screen(R"(
        |_______________________________________________________________________________|
        |{B:"}_________ bin|
        |{B:x}_________ sub|
        |__________ alpha.txt|
        |__________ readme.txt|
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        *
        |Directory: c:\work\ option: |
        *
        cursor 3,2
    )"));
}

struct search_case {
    const char* what;
    const char* command;
    int first_name; // the window shown: file<first_name> onwards
    int last_name;
    int cursor_row;
};

void PrintTo(const search_case& c, std::ostream* out) {
    *out << c.what;
}

class BrowserSearch : public ::testing::TestWithParam<search_case> {};

TEST_P(BrowserSearch, ShowsTheWindowAndRowItEndsOn) {
    const auto& c = GetParam();
    temp_tree tree;
    long_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    ASSERT_TRUE(answer(term, c.command));
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(term.expect_screen(
        page_picture(numbered(c.first_name, c.last_name), work_line, c.cursor_row)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserSearch,
    ::testing::Values(search_case{"no pattern: the bottom", "/b", 40, 44, 1},
                      search_case{"a name in the second window", "/bfile27", 20, 39, 9},
                      search_case{"the first of several matches", "/bfile1", 0, 19, 12},
                      search_case{"nothing matches: the bottom", "/bzzz", 40, 44, 1},
                      search_case{"capitals never match", "/bFILE27", 40, 44, 1}));

TEST(BrowserSearch, AfterASearchTheCursorComesBackToRowOneOnRedisplay) {
    temp_tree tree;
    long_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    ASSERT_TRUE(answer(term, "/bfile27"));
    ASSERT_TRUE(term.expect_screen(page_picture(numbered(20, 39), work_line, 9)));
    // The repeat after a search is the redisplay the search left behind.
    ASSERT_TRUE(answer(term, "\""));
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(term.expect_screen(page_picture(numbered(20, 39), work_line, 1)));
}

} // namespace
} // namespace tovik::test
