// The interpreter on a terminal: MORE and DIR /P one screen at a time,
// Ctrl-C ending the running command but not the interpreter, and text
// shown in the terminal's UTF-8.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <vterm.h>

#include <gtest/gtest.h>

#include "bounded_wait.h"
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
    // The prompt after a command follows a blank line.
    EXPECT_TRUE(row_reads(22, "line 60"));
    EXPECT_TRUE(row_reads(23, ""));
    EXPECT_TRUE(row_reads(24, "C:\\work>"));
}

// DIR /P waits as DOS 6.22's does: its prompt stays, and the listing goes
// on below a line that names the directory.
TEST_F(OnATerminal, DirWithPPagesThroughTheSameEngine) {
    term->enter("dir /b /on /p many");
    ASSERT_TRUE(row_reads(24, "Press any key to continue . . ."));
    EXPECT_EQ(term->text_rows()[0], "f101");
    term->type("\r");
    EXPECT_TRUE(term->wait_for_output_tail("C:\\work>"));
    EXPECT_TRUE(row_reads(13, "Press any key to continue . . ."));
    EXPECT_TRUE(row_reads(15, "(continuing C:\\work\\many)"));
    EXPECT_TRUE(row_reads(16, "f124"));
    EXPECT_TRUE(row_reads(22, "f130"));
}

// Waits until the rows up to the cursor's end with `rows` and the cursor
// stands right after the last of them: the program waits after showing them.
bool waits_after(terminal_session& term, const std::vector<std::string>& rows) {
    return term.wait_until([&](const screen_snapshot& s) {
        const auto shown = s.text_rows();
        const auto cursor = static_cast<std::size_t>(s.cursor_row);
        return cursor >= rows.size() &&
               s.cursor_column == static_cast<int>(rows.back().size()) + 1 &&
               std::equal(rows.begin(), rows.end(),
                          shown.begin() + static_cast<std::ptrdiff_t>(cursor - rows.size()));
    });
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
    struct paged {
        std::string line;
        std::string prompt;
    };
    for (const auto& [line, prompt] :
         std::vector<paged>{{"more < lines.txt", "-- More --"},
                            {"type lines.txt | more", "-- More --"},
                            {"dir /b /on /p many", "Press any key to continue . . ."}}) {
        terminal_session term(COMMAND_COM_BINARY, {"/c", line},
                              session_options().drive(tree.str()).in(tree.str() + "/work"));
        ASSERT_TRUE(waits_after(term, {prompt})) << line;
        term.send_bytes("\x03");
        EXPECT_TRUE(term.expect_exit(1)) << line;
        const std::string output = term.output();
        EXPECT_NE(output.find(prompt + "^C\r"), std::string::npos) << line << "\n" << output;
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

// The system call a process sits in, as /proc shows it: its number (0
// read, 1 write), its first argument, the descriptor, and its third, the
// count of bytes; "running" when in none.
struct system_call {
    std::string number;
    std::string descriptor;
    std::uint64_t count = 0;
};

system_call current_call(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    system_call now;
    std::string buffer;
    call >> now.number >> now.descriptor >> buffer >> std::hex >> now.count;
    return now;
}

// Waits until the process has read at least `total` bytes and sits in a read
// of its standard input (of any descriptor when `any_descriptor`): a command
// that reads the keyboard is under way.
bool reads_keyboard_after(pid_t pid, std::uint64_t total, bool any_descriptor = false) {
    return poll_until(
        [&] {
            system_call now = current_call(pid);
            return bytes_read(pid) >= total && now.number == "0" &&
                   (any_descriptor || now.descriptor == "0x0");
        },
        default_wait);
}

TEST_F(OnATerminal, CtrlCEndsTheRunningCommandAndGivesANewPrompt) {
    struct interrupted {
        std::string line;
        std::vector<std::string> waiting_rows; // shown once the command runs; none: see below
    };
    // The program sleeps in the process that wrote "started" (exec): a
    // shell that forks only after its echo could miss the Ctrl-C itself.
    // MORE reading the keyboard writes nothing until it has read, and the
    // terminal echoes the line before the interpreter reads it: that case
    // waits until the interpreter has taken the line and reads again.
    for (const auto& c :
         std::vector<interrupted>{{"more < lines.txt", {"-- More --"}},
                                  {"more", {}},
                                  {"sh -c \"echo started; exec sleep 30\"", {"started", ""}}}) {
        const std::uint64_t read_before = bytes_read(term->pid());
        term->enter(c.line);
        if (c.waiting_rows.empty()) {
            ASSERT_TRUE(reads_keyboard_after(term->pid(), read_before + c.line.size() + 1))
                << c.line;
        } else {
            ASSERT_TRUE(waits_after(*term, c.waiting_rows)) << c.line;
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
    return poll_until(
        [&] {
            system_call now = current_call(pid);
            return now.number == number && now.descriptor != "0x0" && now.descriptor != "0x1" &&
                   now.descriptor != "0x2";
        },
        default_wait);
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
    // Each typed line shows once.
    ASSERT_TRUE(row_reads(2, "first line"));
    ASSERT_TRUE(row_reads(3, "^Z"));
    ASSERT_TRUE(row_reads(4, "        1 file(s) copied"));
    ASSERT_TRUE(row_reads(6, "C:\\work>"));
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

// CHOICE takes one key, unechoed until it is one of the list, and no
// Return: the line typed next is the next command's.
TEST_F(OnATerminal, ChoiceTakesOneKeyWithoutReturn) {
    term->enter("choice /c:abc Pick");
    ASSERT_TRUE(term->wait_for_output_tail("Pick [A,B,C]?"));
    term->type("x");
    term->type("b");
    ASSERT_TRUE(row_reads(2, "Pick [A,B,C]?B"));
    ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
    term->enter("if errorlevel 2 echo second");
    EXPECT_TRUE(row_reads(5, "second"));
    expect_prompt_again();
}

// COPY's question over an existing file takes Y, N or A alone, as CHOICE
// takes its keys: any other key rings the bell and the question waits.
TEST_F(OnATerminal, OverwriteQuestionTakesOnlyItsOwnAnswers) {
    tree.file("work/old.txt", "old\r\n");
    term->enter("copy /-y lines.txt old.txt");
    ASSERT_TRUE(term->wait_for_output_tail("(Yes/No/All)? "));
    const std::size_t asked = term->output().size();
    term->type("x");
    ASSERT_TRUE(term->wait_until([&](const screen_snapshot&) {
        return term->output().find('\a', asked) != std::string::npos;
    }));
    EXPECT_EQ(tree.read("work/old.txt"), "old\r\n") << "a refused key is no answer";
    term->type("y");
    ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
    EXPECT_NE(term->output().find("1 file(s) copied", asked), std::string::npos)
        << term->screen().picture();
    EXPECT_EQ(tree.read("work/old.txt"), tree.read("work/lines.txt"));
    expect_prompt_again();
}

// Ctrl-Z then Return ends what SORT, FIND and MORE read from the keyboard,
// as it ends COPY CON's, and the interpreter goes on.
TEST_F(OnATerminal, CtrlZThenReturnEndsTypedInput) {
    struct reader {
        std::string line;
        std::vector<std::string> rows; // from the row below the command line
    };
    const std::vector<reader> readers = {
        {"sort", {"pear", "apple", "^Z", "apple", "pear", ""}},
        // FIND and MORE show a line as soon as they have read it.
        {"find \"ap\"", {"pear", "apple", "apple", "^Z", ""}},
        {"more", {"pear", "pear", "apple", "apple", "^Z", ""}},
    };
    for (const auto& r : readers) {
        term->enter("cls");
        // The prompt after CLS, not the one before it.
        ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
        ASSERT_TRUE(row_reads(1, "C:\\work>"));
        std::uint64_t read_before = bytes_read(term->pid());
        term->enter(r.line);
        for (const std::string typed : {"pear", "apple"}) {
            ASSERT_TRUE(reads_keyboard_after(term->pid(), read_before + 1)) << r.line;
            read_before = bytes_read(term->pid());
            term->enter(typed);
        }
        ASSERT_TRUE(reads_keyboard_after(term->pid(), read_before + 1)) << r.line;
        term->enter("\x1a");
        for (std::size_t k = 0; k < r.rows.size(); ++k) {
            EXPECT_TRUE(row_reads(static_cast<int>(k) + 2, r.rows[k])) << r.line;
        }
        expect_prompt_again();
    }
}

TEST_F(OnATerminal, ShowsDosTextInTheTerminalsCharacters) {
    term->enter("dir /b caf*");
    EXPECT_TRUE(row_reads(2, "caf\xC3\xA9.txt"));
    // Typed before the prompt, the line would show above it.
    ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
    term->enter("echo gr\xC3\xBC\xC3\x9F");
    EXPECT_TRUE(row_reads(5, "gr\xC3\xBC\xC3\x9F"));
}

// The state of a process, as /proc shows it: 'R' running, 'S' waiting in a
// system call, 'T' stopped.
char process_state(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat_file, line);
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
}

// A line written to the terminal shows at once, not when the command ends:
// XCOPY held stopped midway has already shown the names it copied.
TEST_F(OnATerminal, ALineShowsBeforeTheCommandEnds) {
    constexpr int count = 3'000;
    for (int k = 0; k < count; ++k) {
        tree.file("work/src/f" + std::to_string(k), "x");
    }
    auto copied = [&](const std::string& dst) {
        std::error_code error;
        auto it = std::filesystem::directory_iterator(tree.str() + "/work/" + dst, error);
        return error ? 0 : std::distance(it, std::filesystem::directory_iterator());
    };
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        const std::string dst = "dst" + std::to_string(attempt);
        const pid_t pid = term->pid();
        term->enter("xcopy src " + dst + "\\");
        ASSERT_TRUE(poll_until([&] { return copied(dst) >= 10; }));
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(poll_until([&] { return process_state(pid) == 'T'; }));
        caught = copied(dst) < count;
        if (caught) {
            EXPECT_TRUE(term->wait_until([](const screen_snapshot& s) {
                const auto rows = s.text_rows();
                return std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
                    return row.starts_with("C:\\work\\src\\f");
                });
            })) << term->screen().picture();
        }
        // Ctrl-C ends the copy: on a slow disk the rest could take long.
        ASSERT_EQ(kill(pid, SIGINT), 0);
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        expect_prompt_again();
    }
    EXPECT_TRUE(caught) << "XCOPY was never caught midway";
}

// SORT reading the keyboard stops at Ctrl-C and sorts out nothing of what
// it had read: its output file stays empty.
TEST_F(OnATerminal, CtrlCStopsSortWhileItReads) {
    const std::string line = "sort > c:\\swap\\sorted.txt";
    std::uint64_t read_before = bytes_read(term->pid());
    term->enter(line);
    ASSERT_TRUE(reads_keyboard_after(term->pid(), read_before + line.size() + 1));
    read_before = bytes_read(term->pid());
    term->enter("b");
    ASSERT_TRUE(reads_keyboard_after(term->pid(), read_before + 2));
    term->send_bytes("\x03");
    expect_prompt_again();
    EXPECT_EQ(tree.read("swap/sorted.txt"), "");
}

// SORT stops at Ctrl-C while it sorts, and writes no line. The interpreter
// is held stopped once SORT has read the whole file, and the signal comes
// while it is held; when SORT had already begun to write by then, as on a
// fast machine it may, what it wrote must be whole lines, and the run is
// tried again.
TEST_F(OnATerminal, CtrlCStopsSortWhileItSorts) {
    std::string input;
    constexpr int count = 300'000;
    for (int k = 0; k < count; ++k) {
        input += "line " + std::to_string(static_cast<long long>(k) * 7919 % count) + "\n";
    }
    tree.file("work/big.txt", input);
    const std::string line = "sort big.txt > c:\\swap\\sorted.txt";
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        const pid_t pid = term->pid();
        const std::uint64_t read_before = bytes_read(pid);
        term->enter(line);
        ASSERT_TRUE(poll_until(
            [&] { return bytes_read(pid) >= read_before + line.size() + 1 + input.size(); },
            default_wait, 20us));
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(poll_until([&] { return process_state(pid) == 'T'; }));
        caught = tree.read("swap/sorted.txt").empty();
        ASSERT_EQ(kill(pid, SIGINT), 0);
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        expect_prompt_again();
        const std::string sorted = tree.read("swap/sorted.txt");
        if (caught) {
            EXPECT_EQ(sorted, "") << "attempt " << attempt;
        } else {
            EXPECT_TRUE(sorted.ends_with("\r\n")) << "attempt " << attempt;
        }
    }
    EXPECT_TRUE(caught) << "SORT was never caught before it wrote";
}

// After Ctrl-C FIND shows nothing more: not the rest of the file it is in,
// nor the heading of the next. The key comes while FIND waits to write to
// the terminal, which the test does not read meanwhile.
TEST_F(OnATerminal, FindShowsNothingMoreAfterCtrlC) {
    std::string lines;
    for (int k = 1; k <= 20'000; ++k) {
        lines += "x " + std::to_string(k) + "\n";
    }
    tree.file("work/one.dat", lines + "x last\n");
    tree.file("work/two.dat", lines + "x last\n");
    term->enter("find \"x\" *.dat");
    // Blocked in a write to the terminal, which nobody reads meanwhile: only
    // FIND's lines can fill it, so FIND is midway through its output.
    ASSERT_TRUE(poll_until([&] {
        system_call now = current_call(term->pid());
        return now.number == "1" && now.descriptor == "0x1" && process_state(term->pid()) == 'S';
    }));
    // Sent as the terminal sends it, but at once: the terminal here would
    // first read what waits to be shown, and FIND could end meanwhile.
    ASSERT_EQ(kill(term->pid(), SIGINT), 0);
    expect_prompt_again();
    const std::string& output = term->output();
    const std::size_t heading = output.find("---------- ");
    ASSERT_NE(heading, std::string::npos);
    EXPECT_EQ(output.find("---------- ", heading + 1), std::string::npos);
    EXPECT_EQ(output.find("x last"), std::string::npos);
}

// Ctrl-C while a command waits for a key, which the terminal does not
// echo then: "^C" after the question, once, and the prompt below one blank
// line, as after any command.
// A signal that ends the interpreter while it reads keys one at a time
// gives the terminal back in the user's line mode first.
TEST(EndingSignal, GivesTheTerminalBackInLineMode) {
    struct row {
        const char* what;
        const char* line; // typed before the signal; none waits at the prompt
        int signal;
    };
    const std::vector<row> rows = {
        {"SIGTERM at the prompt", nullptr, SIGTERM}, {"SIGHUP at the prompt", nullptr, SIGHUP},
        {"SIGQUIT at the prompt", nullptr, SIGQUIT}, {"SIGTERM in CHOICE", "choice", SIGTERM},
        {"SIGTERM in PAUSE", "pause", SIGTERM},
    };
    constexpr tcflag_t line_mode = ICANON | ECHO;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_tree tree;
        tree.private_dir("swap");
        terminal_session term(COMMAND_COM_BINARY, {}, session_options().drive(tree.str()));
        ASSERT_TRUE(term.wait_for_output_tail("C:\\>"));
        if (r.line != nullptr) {
            term.enter(r.line);
            ASSERT_TRUE(term.wait_until([&](const screen_snapshot&) {
                return term.output().find("\r\n", term.output().rfind(r.line)) != std::string::npos;
            }));
        }
        ASSERT_TRUE(poll_until([&] {
            term.screen();
            const auto now = term.settings();
            return now && (now->c_lflag & line_mode) == 0;
        })) << "the interpreter never read keys one at a time";
        ASSERT_EQ(kill(term.pid(), r.signal), 0);
        EXPECT_TRUE(term.expect_exit(128 + r.signal));
        const auto after = term.settings();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->c_lflag & line_mode, line_mode);
        // The keypad is left in its normal mode too (xterm's rmkx after
        // the last smkx), or the shell's arrows arrive as other keys.
        const std::string& out = term.output();
        const std::size_t on = out.rfind("\x1b[?1h");
        ASSERT_NE(on, std::string::npos);
        EXPECT_NE(out.find("\x1b[?1l", on), std::string::npos);
    }
}

TEST_F(OnATerminal, CtrlCAtAQuestionShowsCaretCAndThePromptBelowABlankLine) {
    tree.file("work/gone/x.txt", "x");
    struct question {
        std::string line;
        std::string asked;  // the question's row as it waits
        std::string spacer; // what follows the question on the screen
    };
    for (const auto& c : std::vector<question>{
             {"dir /b /on /p many", "Press any key to continue . . .", ""},
             {"deltree gone", "Delete directory \"gone\" and all its subdirectories? [yn]", " "},
             {"choice /c:ab", "[A,B]?", ""}}) {
        term->enter(c.line);
        ASSERT_TRUE(term->wait_for_output_tail(c.asked + c.spacer)) << c.line << "\n"
                                                                    << term->screen().picture();
        term->send_bytes("\x03");
        EXPECT_TRUE(waits_after(*term, {c.asked + c.spacer + "^C", "", "C:\\work>"}))
            << c.line << "\n"
            << term->screen().picture();
    }
    EXPECT_TRUE(tree.exists("work/gone/x.txt"));
}

// The rows of a screen from the cursor's up: "^C" stands where the text
// stopped, and nothing follows it on its row, with the prompt below a
// blank line.
// The row where output stopped at Ctrl-C: a start of `line` and "^C" after
// it, or, when the output had gone as far as a line's CR but not its LF,
// the terminal's own "^C" over the start of the whole line, where its
// cursor stood.
bool stopped_at_caret(const std::string& stopped, const std::string& line) {
    if (stopped.size() == line.size() && stopped.starts_with("^C") &&
        stopped.substr(2) == line.substr(2)) {
        return true;
    }
    return stopped.ends_with("^C") && stopped.find("^C") == stopped.size() - 2 &&
           line.starts_with(stopped.substr(0, stopped.size() - 2));
}

bool caret_c_then_prompt(const screen_snapshot& s, const std::string& before_caret) {
    const auto rows = s.text_rows();
    const auto at = static_cast<std::size_t>(s.cursor_row - 1);
    if (at < 2 || rows[at] != "C:\\work>" || !rows[at - 1].empty()) {
        return false;
    }
    return stopped_at_caret(rows[at - 2], before_caret);
}

// Ctrl-C while TYPE writes to the terminal: the output stops at once, so
// that the terminal's "^C" stays on the screen, and the prompt stands on
// a line of its own below a blank one.
TEST_F(OnATerminal, CtrlCDuringOutputLeavesCaretCOnTheScreen) {
    std::string lines;
    for (int k = 0; k < 200'000; ++k) {
        lines += "line 100000\n";
    }
    tree.file("work/nums.txt", lines);
    term->enter("type nums.txt");
    // Blocked in a write to the terminal, which nobody reads meanwhile.
    ASSERT_TRUE(poll_until([&] {
        system_call now = current_call(term->pid());
        return now.number == "1" && now.descriptor == "0x1" && process_state(term->pid()) == 'S';
    }));
    // Held stopped while the key is sent: the terminal shows what waits to
    // be shown first, and TYPE could end meanwhile.
    const pid_t pid = term->pid();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(poll_until([&] { return process_state(pid) == 'T'; }));
    term->send_bytes("\x03");
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return caret_c_then_prompt(s, "line 100000");
    })) << term->screen().picture();
    expect_prompt_again();
}

// Ctrl-C in a batch of internal commands: "^C" where the output stopped,
// and the question on the next line.
TEST_F(OnATerminal, CtrlCInABatchAsksBelowTheCaretC) {
    tree.file("work/loop.bat", "@echo off\r\n:top\r\necho loop\r\ngoto top\r\n");
    term->enter("loop");
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        const auto rows = s.text_rows();
        return std::count(rows.begin(), rows.end(), "loop") >= 3;
    }));
    term->send_bytes("\x03");
    ASSERT_TRUE(term->wait_for_output_tail("Terminate batch job (Y/N)? "));
    EXPECT_TRUE(term->wait_until([](const screen_snapshot& s) {
        const auto rows = s.text_rows();
        const auto at = static_cast<std::size_t>(s.cursor_row - 1);
        if (at < 1 || rows[at] != "Terminate batch job (Y/N)?") {
            return false;
        }
        return stopped_at_caret(rows[at - 1], "loop");
    })) << term->screen().picture();
    term->type("y");
    expect_prompt_again();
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
