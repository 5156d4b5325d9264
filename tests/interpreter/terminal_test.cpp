// The interpreter on a terminal: MORE and DIR /P one screen at a time,
// Ctrl-C ending the running command but not the interpreter, and text
// shown in the terminal's UTF-8.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

class OnATerminal : public ::testing::Test {
  protected:
    OnATerminal() {
        tree.dir("swap");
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

// What a process has read so far, all descriptors together.
std::uint64_t bytes_read(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

// Waits until the process has read at least `total` bytes and sits in a read
// of its standard input: a command that reads the keyboard is under way.
bool reads_keyboard_after(pid_t pid, std::uint64_t total) {
    const auto until = std::chrono::steady_clock::now() + default_wait;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
        std::string number;
        std::string descriptor;
        call >> number >> descriptor;
        if (bytes_read(pid) >= total && number == "0" && descriptor == "0x0") {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST_F(OnATerminal, CtrlCEndsTheRunningCommandAndGivesANewPrompt) {
    struct interrupted {
        std::string line;
        std::string waiting_tail; // output that shows the command runs; empty: see below
    };
    // The program sleeps in the process that wrote "started" (exec): a
    // shell that forks only after its echo could miss the Ctrl-C itself.
    // MORE reading the keyboard writes nothing until it has read, and the
    // terminal echoes the line before the interpreter reads it: that case
    // waits until the interpreter has taken the line and reads again.
    for (const auto& c :
         std::vector<interrupted>{{"more < lines.txt", "-- More --"},
                                  {"more", ""},
                                  {"sh -c \"echo started; exec sleep 30\"", "started\r\n"}}) {
        const std::uint64_t read_before = bytes_read(term->pid());
        term->enter(c.line);
        if (c.waiting_tail.empty()) {
            ASSERT_TRUE(reads_keyboard_after(term->pid(), read_before + c.line.size() + 1))
                << c.line;
        } else {
            ASSERT_TRUE(term->wait_for_output_tail(c.waiting_tail)) << c.line;
        }
        term->send_bytes("\x03");
        expect_prompt_again();
    }
    term->send_bytes("\x03");
    expect_prompt_again();
}

// Ctrl-Z ends what COPY CON reads, as on DOS, instead of stopping the job.
TEST_F(OnATerminal, CopyConTakesTheLinesTypedUntilCtrlZ) {
    term->enter("copy con c:\\swap\\typed.txt");
    term->enter("first line");
    term->enter("\x1a");
    ASSERT_TRUE(row_reads(4, "        1 file(s) copied"));
    ASSERT_TRUE(row_reads(5, "C:\\work>"));
    EXPECT_EQ(tree.read("swap/typed.txt"), "first line\n");

    term->enter("copy con c:\\swap\\broken.txt");
    term->enter("never kept");
    term->send_bytes("\x03");
    expect_prompt_again();
    EXPECT_FALSE(tree.exists("swap/broken.txt"));
}

TEST_F(OnATerminal, ShowsDosTextInTheTerminalsCharacters) {
    term->enter("dir /b caf*");
    EXPECT_TRUE(row_reads(2, "caf\xC3\xA9.txt"));
    term->enter("echo gr\xC3\xBC\xC3\x9F");
    EXPECT_TRUE(row_reads(4, "gr\xC3\xBC\xC3\x9F"));
}

} // namespace
} // namespace tovik::test
