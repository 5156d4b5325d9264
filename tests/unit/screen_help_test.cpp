// The help screen, byte for byte, and its wait for Return.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/console_testing.h"
#include "console_on_files.h"
#include "screen/screen.h"
#include "state/browser_state.h"

namespace tovik {
namespace {

// Screen lines 1 to 18 as the terminal gets them.
const std::vector<std::string> help_lines = {
    " \x1b[7mTovik V 1.00 Help.\x1b[0m",
    "",
    "The following commands are recognized at the beginning of each line:",
    "\x1b[1m/q\x1b[0m=quit Tovik",
    "\x1b[1m//\x1b[0m=forward one page, \x1b[1m/u\x1b[0m= backward one page,",
    "\x1b[1m/r\x1b[0m=redisplay current page",
    "\x1b[1m/t\x1b[0m=read the directory (update the list), ",
    "\x1b[1m/b[pattern]\x1b[0m=go to the bottom or search for pattern",
    "\x1b[1m\"\x1b[0m=repeat the last command, \x1b[1m/'\x1b[0m=go to the last line",
    "You use \x1b[1mReturn\x1b[0m key to move from top to bottom or execute a command.",
    "You can put \x1b[1m/\x1b[0m anywhere to signify filename.",
    "In the 1-st line \x1b[1m/\x1b[0m is not active.",
    "There are tree commands \x1b[1m. .. ./\x1b[0m to enter the directory or view the file,",
    "to jump to parent or root directory respectively.",
    "\x1b[1m,\x1b[0m in the first column is a command to up one line.",
    "You can specify an option for Tovik: \x1b[1mtovik . n*.e\x1b[0m or \x1b[1mtovik . /ah\x1b[0m",
    "",
    "\x1b[7mHit Return.\x1b[0m",
};

// Runs show_help on a console whose output goes to a file. A test calls start with the input, then
// show_help, then compares the bytes written or what the next read gets.
class ScreenHelp : public console_on_files {
  protected:
    void SetUp() override {
        // state outlives the single test, so it is reset and what an earlier test left there
        // cannot reach this one.
        state = browser_state{};
        state.program_version = 1.0F;
        console_on_files::SetUp();
    }

    // Reads from byte 0, so it returns the output of each start since the file was last emptied.
    std::string written() const { return written_from(0); }
};

// Home and erase come first, then the lines with CR LF between them only; eighteen lines thus have
// seventeen, and the wait adds the last.
std::string expected_screen(const std::vector<std::string>& lines) {
    std::string bytes = "\x1b[H\x1b[J";
    for (std::size_t k = 0; k < lines.size(); ++k) {
        bytes += (k == 0 ? "" : "\r\n") + lines[k];
    }
    // The wait starts the input on line 19.
    return bytes + "\r\n";
}

TEST_F(ScreenHelp, ShowsEighteenLinesAndWaitsOnTheNineteenth) {
    start("/q\n", true);
    show_help(1.0F);
    EXPECT_EQ(written(), expected_screen(help_lines));

    // Return moved the cursor to line 20: the next record starts right there.
    EXPECT_FALSE(console_output_flags().line_open);
    EXPECT_EQ(state.command_line, fixed_text::blanks());
}

TEST_F(ScreenHelp, TextTypedAtTheWaitIsDiscardedAndOnlyOneLineIsTaken) {
    // Redirected input is taken line by line, so what the wait leaves shows.
    start("/q\n/r\n", false);
    show_help(1.0F);

    fixed_text line;
    // The wait has used up /q, so the next read gets /r: neither more nor less than one line was
    // taken.
    ASSERT_EQ(read_line(line), read_ok);
    EXPECT_EQ(line, fixed_text::of("/r"));
    EXPECT_EQ(state.command_line, fixed_text::blanks());
}

TEST_F(ScreenHelp, TitleShowsTheVersionItIsGivenWithTwoDecimals) {
    struct version_case {
        float version;
        std::string shown;
    };
    // The page's version is not the one shown.
    state.program_version = 7.0F;
    // The number has four places: 9.99 fits, while 12.00 would need five and shows as asterisks.
    for (const version_case& c : std::vector<version_case>{
             {1.0F, "1.00"}, {2.5F, "2.50"}, {9.99F, "9.99"}, {12.0F, "****"}}) {
        SCOPED_TRACE(c.shown);
        // written reads from the start, so each pass empties the file. ftruncate leaves the file
        // offset alone, and without the rewind new bytes would follow a gap of nulls.
        std::rewind(output_);
        ASSERT_EQ(ftruncate(fileno(output_), 0), 0);
        start("\n", true);
        show_help(c.version);
        std::vector<std::string> lines = help_lines;
        lines[0] = " \x1b[7mTovik V " + c.shown + " Help.\x1b[0m";
        EXPECT_EQ(written(), expected_screen(lines));
    }
}

TEST_F(ScreenHelp, EndOfInputAtTheWaitEndsTheProgramWithStatusOne) {
    // The exit happens in a child process, so the test itself goes on.
    EXPECT_EXIT(
        {
            start("", true);
            show_help(1.0F);
        },
        ::testing::ExitedWithCode(1), "");
    // A 0x1A byte ends the input even with text before it and a line end after it.
    EXPECT_EXIT(
        {
            start("text\x1a\n", true);
            show_help(1.0F);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
} // namespace tovik
