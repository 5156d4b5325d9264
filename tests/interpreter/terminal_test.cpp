// The interpreter on a terminal: MORE and DIR /P one screen at a time,
// Ctrl-C ending the running command but not the interpreter, and text
// shown in the terminal's UTF-8.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

class OnATerminal : public ::testing::Test {
  protected:
    OnATerminal() {
        tree.private_dir("swap");
        std::string numbered;
        for (int k = 1; k <= 60; ++k) {
            numbered += "line " + std::to_string(k) + "\n";
        }
        tree.file("work/lines.txt", numbered);
        for (int k = 1; k <= 30; ++k) {
            tree.file("work/many/f" + std::to_string(100 + k));
        }
        tree.file("work/caf\xC3\xA9.txt", "");
        term = std::make_unique<terminal_session>(
            COMMAND_COM_BINARY, std::vector<std::string>{},
            session_options().drive(tree.str()).in(tree.str() + "/work"));
        EXPECT_TRUE(term->wait_for_output_tail("C:\\work>"));
    }

    // Waits until row `row` (1-based) reads `text`.
    bool row_reads(int row, const std::string& text) {
        bool seen = term->wait_until([&](const screen_snapshot& s) {
            return s.text_rows()[static_cast<std::size_t>(row - 1)] == text;
        });
        EXPECT_TRUE(seen) << "row " << row << " should read \"" << text << "\"\n"
                          << term->screen().picture();
        return seen;
    }

    // The prompt is back, and the interpreter still runs commands.
    void expect_prompt_again() {
        EXPECT_TRUE(term->wait_for_output_tail("C:\\work>"))
            << "output ends: " << term->output().substr(term->output().size() - 60);
        term->enter("echo alive");
        EXPECT_TRUE(term->wait_until([](const screen_snapshot& s) {
            for (const auto& row : s.text_rows()) {
                if (row == "alive") {
                    return true;
                }
            }
            return false;
        })) << term->screen().picture();
        EXPECT_TRUE(term->running());
    }

    temp_tree tree;
    std::unique_ptr<terminal_session> term;
};

TEST_F(OnATerminal, MoreShowsOneScreenAndWaitsForAKey) {
    term->enter("more < lines.txt");
    ASSERT_TRUE(row_reads(24, "-- More --"));
    EXPECT_EQ(term->text_rows()[0], "line 1");
    EXPECT_EQ(term->text_rows()[22], "line 23");
    term->type(" ");
    ASSERT_TRUE(row_reads(23, "line 46"));
    EXPECT_TRUE(row_reads(24, "-- More --"));
    term->type("x");
    EXPECT_TRUE(term->wait_for_output_tail("C:\\work>"));
    EXPECT_TRUE(row_reads(23, "line 60"));
    EXPECT_TRUE(row_reads(24, "C:\\work>"));
}

TEST_F(OnATerminal, DirWithPPagesThroughTheSameEngine) {
    term->enter("dir /b /on /p many");
    ASSERT_TRUE(row_reads(24, "-- More --"));
    EXPECT_EQ(term->text_rows()[0], "f101");
    term->type("\r");
    EXPECT_TRUE(term->wait_for_output_tail("C:\\work>"));
    EXPECT_TRUE(row_reads(23, "f130"));
}

TEST_F(OnATerminal, CtrlCEndsTheRunningCommandAndGivesANewPrompt) {
    struct interrupted {
        std::string line;
        std::string waiting_tail; // output that shows the command runs
    };
    // The program sleeps in the process that wrote "started" (exec): a
    // shell that forks only after its echo could miss the Ctrl-C itself.
    for (const auto& c :
         std::vector<interrupted>{{"more < lines.txt", "-- More --"},
                                  {"more", "more\r\n"},
                                  {"sh -c \"echo started; exec sleep 30\"", "started\r\n"}}) {
        term->enter(c.line);
        ASSERT_TRUE(term->wait_for_output_tail(c.waiting_tail)) << c.line;
        term->send_bytes("\x03");
        expect_prompt_again();
    }
    term->send_bytes("\x03");
    expect_prompt_again();
}

TEST_F(OnATerminal, ShowsDosTextInTheTerminalsCharacters) {
    term->enter("dir /b caf*");
    EXPECT_TRUE(row_reads(2, "caf\xC3\xA9.txt"));
    term->enter("echo gr\xC3\xBC\xC3\x9F");
    EXPECT_TRUE(row_reads(4, "gr\xC3\xBC\xC3\x9F"));
}

} // namespace
} // namespace tovik::test
