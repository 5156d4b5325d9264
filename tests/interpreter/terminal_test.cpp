// The interpreter on a terminal: MORE and DIR /P one screen at a time,
// Ctrl-C ending the running command but not the interpreter, and text
// shown in the terminal's UTF-8.
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <vterm.h>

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

    // The prompt is back, and the interpreter still runs commands. The wait
    // is for this ECHO's own output and the prompt after it: an "alive" left
    // on the screen by an earlier call would let the next Ctrl-C arrive
    // while the line is still being run, or typed ahead of the prompt.
    void expect_prompt_again() {
        bool back = term->wait_for_output_tail("C:\\work>");
        const std::string output = term->output();
        EXPECT_TRUE(back) << "output ends: "
                          << output.substr(output.size() > 60 ? output.size() - 60 : 0);
        const std::size_t before = term->output().size();
        term->enter("echo alive");
        EXPECT_TRUE(term->wait_for_output_tail("C:\\work>"));
        EXPECT_NE(term->output().find("\nalive\r", before), std::string::npos)
            << term->screen().picture();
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

// Ctrl-C at the pager's prompt ends the command as DOS does: "^C" after
// the prompt, no disk error, and a status that says it did not finish.
TEST(PagerCtrlC, EndsTheCommandWithCaretCAndNoDiskError) {
    temp_tree tree;
    tree.private_dir("swap");
    std::string numbered;
    for (int k = 1; k <= 60; ++k) {
        numbered += "line " + std::to_string(k) + "\n";
    }
    tree.file("work/lines.txt", numbered);
    for (int k = 1; k <= 30; ++k) {
        tree.file("work/many/f" + std::to_string(100 + k));
    }
    for (const std::string line :
         {"more < lines.txt", "type lines.txt | more", "dir /b /on /p many"}) {
        terminal_session term(COMMAND_COM_BINARY, {"/c", line},
                              session_options().drive(tree.str()).in(tree.str() + "/work"));
        ASSERT_TRUE(term.wait_for_output_tail("-- More --")) << line;
        term.send_bytes("\x03");
        EXPECT_TRUE(term.expect_exit(1)) << line;
        const std::string output = term.output();
        EXPECT_NE(output.find("-- More --^C\r"), std::string::npos) << line << "\n" << output;
        EXPECT_EQ(output.find("Write fault"), std::string::npos) << line << "\n" << output;
    }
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
// of its standard input (of any descriptor when `any_descriptor`): a command
// that reads the keyboard is under way.
bool reads_keyboard_after(pid_t pid, std::uint64_t total, bool any_descriptor = false) {
    const auto until = std::chrono::steady_clock::now() + default_wait;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
        std::string number;
        std::string descriptor;
        call >> number >> descriptor;
        if (bytes_read(pid) >= total && number == "0" && (any_descriptor || descriptor == "0x0")) {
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

// Waits until the process sits in the system call `number` (0 read, 1
// write) on a descriptor other than the terminal's: a copy that waits.
bool waits_in_copy(pid_t pid, const std::string& number) {
    const auto until = std::chrono::steady_clock::now() + default_wait;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
        std::string now;
        std::string descriptor;
        call >> now >> descriptor;
        if (now == number && descriptor != "0x0" && descriptor != "0x1" && descriptor != "0x2") {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A COPY that waits on a pipe it writes to stops at Ctrl-C, and the pipe
// stays a pipe. A pipe among the sources is refused before anything is
// written, so that no COPY can wait for ever on one: no destination is
// made, and a file to be joined into stays as it was.
TEST_F(OnATerminal, CtrlCStopsACopyMidFileAndAPipeIsNoSource) {
    struct waiting {
        std::string line;
        std::string pipe; // held open by the test, never drained or ended
        bool source;      // the pipe is a source: refused at once
        std::string gone; // what must not be left behind
        std::string kept; // a file joined into, as it was before
    };
    tree.file("work/big.bin", std::string(1 << 20, 'x'));
    tree.file("work/sa.dat", "kept");
    for (const auto& c : std::vector<waiting>{
             {"copy /y big.bin c:\\swap\\pipe", "swap/pipe", false, "", ""},
             {"copy /y lines.txt+big.bin c:\\swap\\jpipe", "swap/jpipe", false, "", ""},
             {"copy slow c:\\swap\\half.txt", "work/slow", true, "swap/half.txt", ""},
             // The files before the pipe are copied whole; the pipe is not.
             {"copy *.txt c:\\swap\\all.txt", "work/slow.txt", true, "", ""},
             {"copy s*.dat sa.dat", "work/slow.dat", true, "", "work/sa.dat"},
             {"copy lines.txt+slowj c:\\swap\\joined.txt", "work/slowj", true, "swap/joined.txt",
              ""},
             {"copy sa.dat+slowk", "work/slowk", true, "", "work/sa.dat"},
         }) {
        const std::string fifo = tree.path(c.pipe).string();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0) << c.line;
        // Opened for both ends, it neither blocks the copy's open nor ends.
        int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(held, 0) << c.line;
        ASSERT_EQ(::write(held, "partial", 7), 7) << c.line;
        term->enter(c.line);
        if (c.source) {
            EXPECT_TRUE(term->wait_until([](const screen_snapshot& s) {
                return s.picture().find("Access denied") != std::string::npos;
            })) << c.line;
        } else {
            EXPECT_TRUE(waits_in_copy(term->pid(), "1")) << c.line;
            term->send_bytes("\x03");
        }
        expect_prompt_again();
        term->enter("cls");
        expect_prompt_again();
        ::close(held);
        if (!c.gone.empty()) {
            EXPECT_FALSE(tree.exists(c.gone)) << c.line;
        }
        if (!c.kept.empty()) {
            EXPECT_EQ(tree.read(c.kept), "kept") << c.line;
        }
        struct stat kept {};
        EXPECT_TRUE(stat(fifo.c_str(), &kept) == 0 && S_ISFIFO(kept.st_mode)) << c.line;
    }
}

// Ctrl-Z ends what COPY CON reads, as on DOS, instead of stopping the job.
TEST_F(OnATerminal, CopyConTakesTheLinesTypedUntilCtrlZ) {
    term->enter("copy con c:\\swap\\typed.txt");
    term->enter("first line");
    term->enter("\x1a");
    ASSERT_TRUE(row_reads(4, "        1 file(s) copied"));
    ASSERT_TRUE(row_reads(5, "C:\\work>"));
    EXPECT_EQ(tree.read("swap/typed.txt"), "first line\n");

    // Each line is typed once COPY reads the keyboard, and Ctrl-C once it
    // has taken the line: the terminal drops what is unread at Ctrl-C.
    const std::string copy_line = "copy con c:\\swap\\broken.txt";
    std::uint64_t read_before = bytes_read(term->pid());
    term->enter(copy_line);
    ASSERT_TRUE(reads_keyboard_after(term->pid(), read_before + copy_line.size() + 1, true));
    read_before = bytes_read(term->pid());
    term->enter("never kept");
    ASSERT_TRUE(reads_keyboard_after(term->pid(), read_before + 11, true));
    term->send_bytes("\x03");
    expect_prompt_again();
    EXPECT_FALSE(tree.exists("swap/broken.txt"));
}

TEST_F(OnATerminal, ShowsDosTextInTheTerminalsCharacters) {
    term->enter("dir /b caf*");
    EXPECT_TRUE(row_reads(2, "caf\xC3\xA9.txt"));
    // Typed before the prompt, the line would show above it.
    ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
    term->enter("echo gr\xC3\xBC\xC3\x9F");
    EXPECT_TRUE(row_reads(4, "gr\xC3\xBC\xC3\x9F"));
}

// A typed line longer than the screen is wide: Return with the cursor on
// its first row still leaves the command's output below the whole line.
TEST_F(OnATerminal, OutputStartsBelowALineLongerThanTheScreen) {
    const std::string word(100, 'x');
    term->type("echo " + word);
    ASSERT_TRUE(row_reads(1, "C:\\work>echo " + word.substr(0, 67)));
    term->press(VTERM_KEY_HOME);
    term->press(VTERM_KEY_ENTER);
    ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
    EXPECT_TRUE(row_reads(2, word.substr(67)));
    EXPECT_TRUE(row_reads(3, word.substr(0, 80)));
    EXPECT_TRUE(row_reads(4, word.substr(80)));
}

// A prompt longer than the screen is wide wraps, and typing starts where it
// ends: a line that runs on to the next row, edited at its start, shows as
// it is.
TEST(LongPrompt, TypingStartsWhereTheWrappedPromptEnds) {
    temp_tree tree;
    tree.private_dir("swap");
    const std::string deep(90, 'd'); // C:\ and the name, then ">": 94 columns
    tree.dir(deep);
    terminal_session term(COMMAND_COM_BINARY, {},
                          session_options().drive(tree.str()).in(tree.str() + "/" + deep));
    ASSERT_TRUE(term.wait_for_output_tail(deep + ">"));
    const std::string word(70, 'x');
    term.type("echo " + word);
    term.press(VTERM_KEY_HOME);
    term.type("Z");
    const std::string shown = "C:\\" + deep + ">Zecho " + word;
    EXPECT_TRUE(term.wait_until([&](const screen_snapshot& s) {
        auto rows = s.text_rows();
        return rows[0] + rows[1] + rows[2] == shown && s.cursor_row == 2 &&
               s.cursor_column == 94 - 80 + 2;
    })) << term.screen().picture();
}

// In a locale that is not UTF-8 every command's text reaches the terminal in
// its charset: no byte of a name or of code page 437 text is a C1 control
// there (0x9B is ESC [), no control byte the DOS console draws reaches it
// raw, and what the charset lacks is the browser's substitute. A character
// typed in Latin-1 comes back as itself.
TEST(EightBitTerminal, EveryCommandsTextIsInTheTerminalsCharset) {
    struct locale_case {
        std::string locale;
        std::string name;       // A<cent>2J.TXT as shown
        std::string text;       // the file's line as shown
        std::string typed_cent; // what ECHO shows for a typed cent; empty: not typed
    };
    temp_tree tree;
    tree.private_dir("swap");
    tree.file("work/a\xC2\xA2"
              "2J.txt",
              "x\r\n");
    // Code page 437: cent, "2J", a face, a note, the house.
    tree.file("work/t.txt", "\x9b"
                            "2J\x01\x0e\x7f\r\n");
    for (const auto& c : std::vector<locale_case>{
             {"en_US.ISO-8859-1",
              "a\xA2"
              "2J.txt",
              "\xA2"
              "2J???",
              "\xA2"},
             {"C", "a?2J.txt", "?2J???", ""},
         }) {
        terminal_session term(COMMAND_COM_BINARY, {},
                              session_options()
                                  .drive(tree.str())
                                  .in(tree.str() + "/work")
                                  .set("LANG", c.locale)
                                  .set("LC_ALL", c.locale));
        ASSERT_TRUE(term.wait_for_output_tail("C:\\work>")) << c.locale;
        std::vector<std::string> lines = {"dir /b a*",
                                          "type t.txt",
                                          "find \"J\" t.txt",
                                          "sort < t.txt",
                                          "attrib *.txt",
                                          "for %f in (*.txt) do echo %f",
                                          "copy *.txt c:\\none\\x"};
        if (!c.typed_cent.empty()) {
            lines.push_back("echo \xA2");
            lines.push_back("find \"x\" \xA2none.txt");
        }
        for (const auto& line : lines) {
            term.enter(line);
            ASSERT_TRUE(term.wait_for_output_tail("C:\\work>")) << c.locale << ": " << line;
        }
        term.enter("exit");
        EXPECT_TRUE(term.expect_exit(0)) << c.locale;
        const std::string& out = term.output();
        for (unsigned char b : out) {
            EXPECT_FALSE(b >= 0x80 && b <= 0x9F) << c.locale << ": C1 byte in\n" << out;
            EXPECT_FALSE(b < 0x20 &&
                         std::string_view("\a\b\t\n\r\x1b").find(static_cast<char>(b)) ==
                             std::string_view::npos)
                << c.locale << ": raw control " << int(b) << " in\n"
                << out;
            if (c.locale == "C") {
                EXPECT_LT(b, 0x80) << out;
            }
        }
        EXPECT_NE(out.find("\n" + c.name + "\r"), std::string::npos) << c.locale << "\n" << out;
        EXPECT_NE(out.find("\n" + c.text + "\r"), std::string::npos) << c.locale << "\n" << out;
        if (!c.typed_cent.empty()) {
            EXPECT_NE(out.find("\n" + c.typed_cent + "\r"), std::string::npos) << out;
            EXPECT_NE(out.find(" - " + c.typed_cent + "NONE.TXT\r"), std::string::npos) << out;
        }
    }
}

} // namespace
} // namespace tovik::test
