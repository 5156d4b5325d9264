// How the browser ends, on the terminal and with its input and output
// redirected: quitting, the end of input, and a listing file that cannot be
// opened.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_process.h"
#include "screen_browser.h"
#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

const char* const blank_screen_after_exit = R"(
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
    ||
    cursor 4,1
)";

// What the quit command leaves, and Ctrl-C as well.
const std::string quit_screen = screen_of({"", "Stop - Program terminated."}, 4, 1);

TEST(BrowserExit, QuitClearsTheScreenAndLeavesTheListingFile) {
    temp_tree tree;
    small_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    ASSERT_TRUE(answer(term, "/q"));
    EXPECT_TRUE(term.expect_exit(0));
    EXPECT_TRUE(term.expect_screen(R"(
        ||
        |Stop - Program terminated.|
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
        cursor 4,1
    )"));
    EXPECT_TRUE(tree.exists("swap/Tovik.Tmp"));
}

TEST(BrowserExit, QuitWithTrailingBlanksQuitsToo) {
    temp_tree tree;
    small_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    ASSERT_TRUE(answer(term, ""));
    ASSERT_TRUE(answer(term, "/q   "));
    EXPECT_TRUE(term.expect_exit(0));
    EXPECT_EQ(term.text_rows()[1], "Stop - Program terminated.");
}

TEST(BrowserExit, CtrlZAtAPromptEndsTheProgramNormally) {
    temp_tree tree;
    small_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    ASSERT_TRUE(answer(term, ""));
    ASSERT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    term.send_bytes("\x1a\r");
    EXPECT_TRUE(term.expect_exit(0));
    EXPECT_TRUE(term.expect_screen(blank_screen_after_exit));
    // Bold, still on from the prompt, is switched off before the final text;
    // the second line holds one blank (the terminal turns each LF into CR
    // LF). Last the keypad is put back as the terminal had it.
    EXPECT_NE(term.output().find("\x1b[H\x1b[J\x1b[0m\r\r\n \r\r\n\r\r\n"), std::string::npos)
        << term.output();
}

TEST(BrowserExit, WithoutTheScratchDirectoryTheListingCannotBeOpened) {
    temp_tree tree;
    small_tree(tree, false);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    EXPECT_TRUE(term.expect_exit(232));
    auto rows = term.text_rows();
    auto reading = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
        return row.starts_with("Reading directory...");
    });
    ASSERT_NE(reading, rows.end()) << term.screen().picture();
    // The interpreter's own complaint about the redirection may stand in
    // between; the browser's two lines end the screen, then an empty line.
    auto error = std::find(reading, rows.end(), "Error opening C:\\Swap\\Tovik.Tmp");
    ASSERT_NE(error, rows.end()) << term.screen().picture();
    int error_row = static_cast<int>(error - rows.begin()) + 1;
    EXPECT_EQ(rows[static_cast<std::size_t>(error_row)], "Return code 1000");
    EXPECT_EQ(rows[static_cast<std::size_t>(error_row + 1)], "");
    auto screen = term.screen();
    EXPECT_EQ(screen.cursor_row, error_row + 3);
    EXPECT_EQ(screen.cursor_column, 1);
    EXPECT_FALSE(tree.exists("swap"));

    // The error output says what to make, and how: a line of its own.
    auto result = run_process(
        TOVIK_BINARY, {"c:\\work"},
        {.input = "/q\n",
         .directory = tree.str() + "/work",
         .env = {{"DOS_MOUNTS", "C:\\=" + tree.str()}, {"COMSPEC", COMMAND_COM_BINARY}}});
    EXPECT_EQ(result.exit_status, 232);
    std::string err = unwrapped_message(result.err);
    EXPECT_NE(err.find("tovik: C:\\Swap is missing: mkdir -m 0700 " + tree.str() + "/Swap\n"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(
        result.out.ends_with("Error opening C:\\Swap\\Tovik.Tmp\r\nReturn code 1000\r\n\r\n"))
        << result.out;
}

// Ctrl-C wherever the browser waits for a key ends it as "/q" does: the
// screen cleared but for the quit text, attributes and keypad back as they
// were, status 130.
TEST(BrowserExit, CtrlCLeavesTheQuitScreenWhereverTheBrowserWaits) {
    struct interrupt_case {
        const char* where;
        std::vector<std::string> lines; // typed before Ctrl-C
        std::string shown;              // on the screen once the browser waits
        int rows = 24;                  // the window it shrinks to first
    };
    const std::vector<interrupt_case> cases = {
        {"at the first row", {}, "Directory: c:\\work\\ option:"},
        {"on row 3, halfway through a line", {"", ""}, "Directory: c:\\work\\ option:"},
        {"at the prompt after a command", {"echo hello"}, "Tovik: hit Return."},
        {"on a screen too small for the page", {}, "tovik needs 80x24, the terminal is 80x23", 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        temp_tree tree;
        small_tree(tree);
        terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
        for (const auto& line : c.lines) {
            ASSERT_TRUE(answer(term, line));
        }
        if (c.rows != 24) {
            // Once the browser waits for a key: a Ctrl-C while a command
            // runs is the command's.
            ASSERT_TRUE(term.wait_for_output_tail("\x1b[1m"));
            term.resize(c.rows, 80);
        }
        ASSERT_TRUE(term.wait_until([&](const screen_snapshot& s) {
            const auto rows = s.text_rows();
            return std::find(rows.begin(), rows.end(), c.shown) != rows.end();
        })) << term.screen().picture();
        term.type("ab");
        term.send_bytes("\x03");
        ASSERT_TRUE(term.expect_exit(130));
        EXPECT_TRUE(term.expect_screen(quit_screen));
        const std::string& out = term.output();
        const std::size_t cleared = out.rfind("\x1b[0m\x1b[H\x1b[2J");
        ASSERT_NE(cleared, std::string::npos) << out;
        // Nothing after it but the quit text, the attributes and the keypad
        // put back.
        const std::string after = out.substr(cleared + 11);
        const std::string quit_text = "\r\r\nStop - Program terminated.\r\r\n\r\r\n";
        ASSERT_TRUE(after.starts_with(quit_text)) << after;
        EXPECT_EQ(after.substr(quit_text.size()).find_first_not_of("\x1b[?01lm>="),
                  std::string::npos)
            << after;
    }
}

// ---------------------------------------------------------------------------
// Redirected input and output: every byte, as a file or pipe receives it.

process_result run_redirected(const temp_tree& tree, const std::string& input) {
    return run_process(TOVIK_BINARY, {"c:\\work"},
                       {.input = input,
                        .directory = tree.str() + "/work",
                        .env = {{"DOS_MOUNTS", "C:\\=" + tree.str()},
                                {"COMSPEC", COMMAND_COM_BINARY},
                                {"LANG", "C.UTF-8"}},
                        .timeout_seconds = 60});
}

// The first page, up to and including the first prompt. The key line's
// blocks stay code page 437 when the output is not a terminal.
const std::string first_page_bytes =
    "Reading directory...\r\n"
    "\x1b[H\x1b[J" +
    std::string(79, '_') +
    "\r\n__________ bin"
    "\r\n__________ sub"
    "\r\n__________ alpha.txt"
    "\r\n__________ readme.txt" +
    [] {
        std::string fill;
        for (int line = 6; line <= 22; ++line) {
            fill += "\r\n";
        }
        return fill;
    }() +
    "\r\nDirectory: c:\\work\\ option: "
    "\r\n\x1b[1m\x1b[7mTovik V 1.00 \xdb\xdb /=fname /q=quit /h=help /=down /u=up /x=exec "
    "/r=refresh \"=same\x1b[0m"
    "\x1b[H"
    "\x1b[1m";

// A listing with no name in it is no failure: the browser says nothing on
// the error output (DIR's own "File not found" may stand there), and line 22
// of the page stays empty.
TEST(BrowserRedirectedListing, EmptyListingsReportNothing) {
    const std::vector<std::vector<std::string>> argument_cases = {
        {"c:\\work\\empty"}, {"c:\\work", "nomatch*.xyz"}, {"c:\\work", "/ah"}};
    for (const auto& arguments : argument_cases) {
        SCOPED_TRACE(arguments.back());
        temp_tree tree;
        small_tree(tree);
        tree.dir("work/empty");
        auto result = run_process(TOVIK_BINARY, arguments,
                                  {.input = "/q\n",
                                   .directory = tree.str() + "/work",
                                   .env = {{"DOS_MOUNTS", "C:\\=" + tree.str()},
                                           {"COMSPEC", COMMAND_COM_BINARY},
                                           {"LANG", "C.UTF-8"}},
                                   .timeout_seconds = 60});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err.find("tovik"), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("\r\n\r\n\r\nDirectory: "), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("failed"), std::string::npos) << result.out;
    }
}

struct redirected_case {
    const char* what;
    std::string input;
    std::string after_first_prompt;
};

void PrintTo(const redirected_case& c, std::ostream* out) {
    *out << c.what;
}

class BrowserRedirected : public ::testing::TestWithParam<redirected_case> {};

// A read never ends the output's open line, so the blank that leads the
// record after it is shown, and the clear-screen blank too.
TEST_P(BrowserRedirected, WritesExactlyTheseBytes) {
    const auto& c = GetParam();
    temp_tree tree;
    small_tree(tree);
    auto result = run_redirected(tree, c.input);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, first_page_bytes + c.after_first_prompt);
    EXPECT_TRUE(tree.exists("swap/Tovik.Tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserRedirected,
    ::testing::Values(
        redirected_case{"quit at once", "/q\n",
                        " \x1b[0m \x1b[H\x1b[J\r\nStop - Program terminated.\r\n\r\n"},
        redirected_case{
            "quit on row 2", "\n/q\n",
            " \x1b[0m\x1b[1m \x1b[0m \x1b[H\x1b[J\r\nStop - Program terminated.\r\n\r\n"},
        redirected_case{"Ctrl-Z at the first prompt", "\x1a\n", " \x1b[H\x1b[J\r\n \r\n\r\n"},
        redirected_case{"Ctrl-Z on row 2", "\n\x1a\n", " \x1b[0m\x1b[1m \x1b[H\x1b[J\r\n \r\n\r\n"},
        redirected_case{"input ends without a line", "", " \x1b[H\x1b[J\r\n \r\n\r\n"}));

} // namespace
} // namespace tovik::test
