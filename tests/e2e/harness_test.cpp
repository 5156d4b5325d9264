// The emulated terminal that the screen tests rely on: pictures match what
// a program draws, attributes and cursor included, and a mismatch is shown.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "terminal_screen.h"

namespace tovik::test {
namespace {

// Bold, reverse, both, the full block of the key line, and the cursor left
// after "tail" on row 3.
const char* const drawing =
    "\x1b[H\x1b[J"
    "plain \x1b[1mbold\x1b[0m \x1b[7mrev\x1b[0m \x1b[1m\x1b[7mboth \xe2\x96\x88\x1b[0m"
    "\r\n\r\n  tail";

const char* const drawing_picture = R"(
    |plain {B:bold} {R:rev} {BR:both █}|
    ||
    |  tail|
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
    ||
    ||
    ||
    ||
    cursor 3,7
)";

TEST(TerminalScreen, PictureMatchesTextAttributesAndCursor) {
    terminal_screen terminal;
    terminal.feed(drawing);
    auto shot = terminal.snapshot();
    // An empty optional means the screen matches; otherwise it holds the report text.
    EXPECT_EQ(compare_screen(drawing_picture, shot), std::nullopt);
    EXPECT_EQ(shot.text_rows()[0], "plain bold rev both █");
    // text_rows() is indexed from 0 and carries no attributes, while picture_row() below counts
    // from 1 and keeps them.
    EXPECT_EQ(shot.text_rows()[2], "  tail");
    // The screen renders back into the same picture form.
    EXPECT_EQ(shot.picture_row(1), "|plain {B:bold} {R:rev} {BR:both █}|");
}

TEST(TerminalScreen, StarRowsAndAMissingCursorLineMatchAnything) {
    terminal_screen terminal;
    terminal.feed(drawing);
    std::string picture = "*\n||\n*\n";
    // Rows 4 to 24 add 21 blank rows to the three above, making the full 24. The cursor stands at
    // 3,7 here, but without a cursor line it is not compared.
    for (int k = 4; k <= 24; ++k) {
        picture += "||\n";
    }
    EXPECT_EQ(compare_screen(picture, terminal.snapshot()), std::nullopt);
}

TEST(TerminalScreen, BoldOnABlankIsInvisibleButReverseIsNot) {
    terminal_screen terminal;
    // The bold blank lands in column 2, a plain one in column 4 and the reversed one in column 5.
    // Only column 5 needs a mark in the picture.
    terminal.feed("a\x1b[1m \x1b[0mb \x1b[7m \x1b[0m");
    std::string rest;
    for (int k = 2; k <= 24; ++k) {
        rest += "||\n";
    }
    EXPECT_EQ(compare_screen("|a b {R: }|\n" + rest, terminal.snapshot()), std::nullopt);
    EXPECT_NE(compare_screen("|a b  |\n" + rest, terminal.snapshot()), std::nullopt);
}

// Each picture differs from the drawing in one way; the report names it.
struct mismatch_case {
    const char* what;
    std::string first_row; // replaces row 1 of the picture
    std::string cursor;    // replaces the cursor line
    std::string in_report;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// mismatch_case.
void PrintTo(const mismatch_case& c, std::ostream* out) {
    *out << c.what;
}

class PictureMismatch : public ::testing::TestWithParam<mismatch_case> {};

TEST_P(PictureMismatch, IsReportedWithBothScreens) {
    const auto& c = GetParam();
    std::string picture = drawing_picture;
    // The literal must equal row 1 of drawing_picture, because its length in bytes decides how
    // much is cut out. The newline after the row stays, so an empty first_row leaves a blank line
    // that does not count as a row, and 23 remain.
    picture.replace(picture.find("|plain"),
                    std::string("|plain {B:bold} {R:rev} {BR:both █}|").size(), c.first_row);
    // 10 is the length of "cursor 3,7".
    picture.replace(picture.find("cursor 3,7"), 10, c.cursor);
    terminal_screen terminal;
    terminal.feed(drawing);
    auto report = compare_screen(picture, terminal.snapshot());
    // This has to be an ASSERT, since the next line dereferences the report.
    ASSERT_NE(report, std::nullopt) << c.what;
    EXPECT_NE(report->find(c.in_report), std::string::npos) << c.what << "\n" << *report;
}

// The first five cases are readable pictures that differ from the screen: "!" marks the differing
// line, with the expected row to the left of the actual one. The other five are malformed
// pictures, where the report must say what is wrong with the picture itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureMismatch,
    ::testing::Values(
        mismatch_case{"other text", "|plain {B:bolt} {R:rev} {BR:both █}|", "cursor 3,7",
                      "! 1 |plain {B:bolt} {R:rev} {BR:both █}|   |plain {B:bold}"},
        mismatch_case{"bold not shown", "|plain bold {R:rev} {BR:both █}|", "cursor 3,7",
                      "! 1 |plain bold"},
        mismatch_case{"reverse instead of both", "|plain {B:bold} {R:rev} {R:both █}|",
                      "cursor 3,7", "! 1 "},
        mismatch_case{"trailing text missing", "|plain {B:bold} {R:rev} {BR:both}|", "cursor 3,7",
                      "! 1 "},
        mismatch_case{"cursor elsewhere", "|plain {B:bold} {R:rev} {BR:both █}|", "cursor 1,1",
                      "!  cursor 1,1, actual 3,7"},
        mismatch_case{"mark not closed", "|plain {B:bold|", "cursor 3,7",
                      "cannot be read: picture line 2: an attribute mark is not closed"},
        mismatch_case{"row without frame", "plain", "cursor 3,7",
                      "cannot be read: picture line 2: a row is framed by '|'"},
        mismatch_case{"row too wide", "|" + std::string(81, 'x') + "|", "cursor 3,7",
                      "the row is 81 columns wide"},
        mismatch_case{"a row too few", "", "cursor 3,7", "the picture has 23 rows, not 24"},
        mismatch_case{"bad cursor line", "|plain {B:bold} {R:rev} {BR:both █}|", "cursor 3",
                      "the cursor line reads"}));

// A scripted program on the pty: it draws, reads a typed line, answers and
// ends with its own status.
TEST(TerminalSession, DrivesAProgramThroughItsScreenAndExit) {
    // The doubled backslashes leave \033 for the shell's printf to turn into ESC. The prompt and
    // its blank take six columns, so the cursor waits at 1,7.
    terminal_session term("/bin/sh", {"-c", "printf '\\033[1mName?\\033[0m '; read x; "
                                            "printf '\\033[7m%s\\033[0m\\n' \"$x\"; exit 3"});
    EXPECT_TRUE(term.expect_screen(R"(
        |{B:Name?}|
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
        ||
        ||
        ||
        ||
        ||
        ||
        cursor 1,7
    )"));
    // The terminal echoes the typed "abc" without attributes on row 1, and the echoed Return moves
    // to row 2. There the script prints its reversed copy and a newline, which leaves the cursor
    // at 3,1.
    term.enter("abc");
    EXPECT_TRUE(term.expect_exit(3));
    EXPECT_TRUE(term.expect_screen(R"(
        |{B:Name?} abc|
        |{R:abc}|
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
        ||
        ||
        ||
        ||
        ||
        cursor 3,1
    )"));
    EXPECT_EQ(term.text_rows()[1], "abc");
}

TEST(TerminalSession, PassesEnvironmentDirectoryAndTerminalSize) {
    // Set in the test process itself, so the child would inherit it if unset() did nothing. The
    // script's ${DROPPED-unset} gives "unset" only for a variable that does not exist; an empty
    // one would print nothing.
    setenv("DROPPED", "set", 1);
    terminal_session term("/bin/sh",
                          {"-c", "printf '%s|%s|%s|' \"$DOS_MOUNTS\" \"$TERM\" \"$PWD\"; "
                                 "stty size; printf '%s' \"${DROPPED-unset}\""},
                          session_options().in("/tmp").drive("/srv/dos").unset("DROPPED"));
    EXPECT_TRUE(term.expect_exit(0));
    auto rows = term.text_rows();
    // The first printf ends without a newline, so the rows and columns from stty size follow on
    // the same row.
    EXPECT_EQ(rows[0], "C:\\=/srv/dos|xterm|/tmp|24 80");
    EXPECT_EQ(rows[1], "unset");
}

TEST(TerminalSession, CtrlZReachesTheProgramAsData) {
    terminal_session term("/bin/sh", {"-c", "printf '>'; read x; printf '%s' \"$x\" | od -An -c"});
    // The ">" shows that the script has started before any key is sent.
    ASSERT_TRUE(term.wait_until([](const screen_snapshot& s) { return s.text_rows()[0] == ">"; }));
    term.send_bytes("\x1a\r");
    EXPECT_TRUE(term.expect_exit(0));
    // od -c prints the unprintable byte 0x1a in octal: 26 is 3 * 8 + 2, hence 032. With the
    // terminal's usual suspend key active, Ctrl-Z would raise a signal and never arrive in x.
    EXPECT_NE(term.text_rows()[1].find("032"), std::string::npos) << term.output();
}

} // namespace
} // namespace tovik::test
