// The keyboard and the screen as a user meets them: keys typed ahead are
// echoed where the browser reads them, so a command always acts on the row
// the cursor shows; the line's editing and navigation keys; keys the code
// page lacks and keys past the 130th refused with the bell; a screen too
// small for the page; a locale that is not UTF-8; and the terminal as the
// user had it after every way out.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vterm.h>

#include "screen_browser.h"
#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

const std::vector<std::string> tmp_names = {"keep", "alpha.txt", "beta.txt", "old.txt", "zeta.txt"};

class Keyboard : public browser_test {
  protected:
    Keyboard() {
        tree.private_dir("swap");
        tree.dir("work");
        tree.dir("tmp/keep");
        for (const char* name : {"alpha.txt", "beta.txt", "old.txt", "zeta.txt"}) {
            tree.file(std::string("tmp/") + name, name);
        }
    }

    // The bells the browser rang since `from` bytes of output.
    static long bells(const terminal_session& term, std::size_t from) {
        const std::string& out = term.output();
        return std::count(out.begin() + static_cast<long>(std::min(from, out.size())), out.end(),
                          '\a');
    }
};

TEST_F(Keyboard, ReturnsAndACommandTypedInOneBurstActOnTheRowTheCursorShows) {
    auto term = start("c:\\tmp");
    // Typed before the page is even drawn.
    term->send_bytes("\r\r\rdel /\r");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:del  c:\\tmp\\beta.txt}", "", hit_return_prompt}, 3, 19)));
    EXPECT_FALSE(tree.exists("tmp/beta.txt"));
    EXPECT_TRUE(tree.exists("tmp/alpha.txt"));
    EXPECT_TRUE(tree.exists("tmp/old.txt"));
}

TEST_F(Keyboard, TwoReturnsAtTheHitReturnPromptMoveOneRowPastTheCommandsRow) {
    auto term = start("c:\\tmp");
    ASSERT_TRUE(term->expect_screen(directory_page(tmp_names, "c:\\tmp\\", 1)));
    walk_to(*term, 5);
    term->enter("rem /");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:rem  c:\\tmp\\old.txt}", "", hit_return_prompt}, 3, 19)));
    term->send_bytes("\r\r");
    // The second Return is read at row 5's prompt and moves to row 6; the
    // cursor shows it.
    std::string page = directory_page(tmp_names, "c:\\tmp\\", 6);
    ASSERT_TRUE(term->expect_screen(page));
    ASSERT_TRUE(answer(*term, "del /"));
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:del  c:\\tmp\\zeta.txt}", "", hit_return_prompt}, 3, 19)));
    EXPECT_FALSE(tree.exists("tmp/zeta.txt"));
    EXPECT_TRUE(tree.exists("tmp/old.txt"));
}

TEST_F(Keyboard, CharactersTheCodePageLacksAreRefusedKeyByKey) {
    tree.file("tmp/ab.txt", "ab");
    tree.file("tmp/cd.txt", "cd");
    tree.file("tmp/\xe6\x97\xa5\xe6\x9c\xac.txt", "nihon");
    auto term = start("c:\\tmp");
    ASSERT_TRUE(term->wait_for_output_tail("\x1b[1m"));
    const std::size_t from = term->output().size();
    term->type("del \xe6\x97\xa5\xe6\x9c\xac");
    // Two bells, and nothing of the two characters in the line.
    ASSERT_TRUE(term->wait_until([&](const screen_snapshot& s) {
        return bells(*term, from) == 2 && s.text_rows()[0].starts_with("del ___") &&
               s.cursor_column == 5;
    })) << term->screen().picture();
    term->enter(".txt");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:del .txt}", "File not found", "", hit_return_prompt}, 4, 19)));
    for (const char* kept : {"tmp/ab.txt", "tmp/cd.txt", "tmp/\xe6\x97\xa5\xe6\x9c\xac.txt"}) {
        EXPECT_TRUE(tree.exists(kept)) << kept;
    }
}

TEST_F(Keyboard, KeysPastThe130thAreRefusedAndTheLineGoesOn) {
    auto term = start("c:\\tmp");
    ASSERT_TRUE(term->wait_for_output_tail("\x1b[1m"));
    const std::size_t from = term->output().size();
    const std::string line = "echo " + std::string(135, 'x');
    term->enter(line);
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[5] == "Tovik: hit Return.";
    })) << term->screen().picture();
    EXPECT_EQ(bells(*term, from), 10);
    auto rows = term->text_rows();
    // The command as run, 130 characters, over two lines; then its output.
    EXPECT_EQ(rows[0] + rows[1], line.substr(0, 130));
    EXPECT_EQ(rows[2] + rows[3], std::string(125, 'x'));
    EXPECT_TRUE(term->running());
}

struct editing_case {
    const char* name;
    std::vector<int> keys; // a character, or -VTERM_KEY_... for a named key
    std::string row;       // row 1 as shown afterwards, up to its underscores
    int cursor_column;
};

std::vector<int> chars(const std::string& s) {
    return {s.begin(), s.end()};
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
constexpr int named(int key) {
    return -static_cast<int>(key);
}

TEST_F(Keyboard, EditingKeysOnTheLine) {
    const std::vector<editing_case> cases = {
        {"Backspace", chars("abc") + std::vector{named(VTERM_KEY_BACKSPACE)}, "ab", 3},
        {"Left, then typing inserts", chars("ac") + std::vector{named(VTERM_KEY_LEFT)} + chars("b"),
         "abc", 3},
        {"Home and Delete", chars("xab") + std::vector{named(VTERM_KEY_HOME), named(VTERM_KEY_DEL)},
         "ab", 1},
        {"End and Right", chars("ab") + std::vector{named(VTERM_KEY_HOME), named(VTERM_KEY_RIGHT)},
         "ab", 2},
        {"End", chars("ab") + std::vector{named(VTERM_KEY_HOME), named(VTERM_KEY_END)}, "ab", 3},
        {"Esc clears what was typed and stays",
         chars("del /") + std::vector{named(VTERM_KEY_ESCAPE)}, "", 1},
        {"F3 copies the previous line", std::vector{named(VTERM_KEY_FUNCTION(3))}, "rem one", 8},
        {"F1 copies one character of it",
         std::vector{named(VTERM_KEY_FUNCTION(1)), named(VTERM_KEY_FUNCTION(1))}, "re", 3},
        {"F3 after typed text copies the rest",
         chars("RE") + std::vector{named(VTERM_KEY_FUNCTION(3))}, "REm one", 8},
        {"Down with text rings and stays", chars("ab") + std::vector{named(VTERM_KEY_DOWN)}, "ab",
         3},
        {"an unknown sequence is refused whole", chars("a\x1b[99~b"), "ab", 3},
        // As tmux, rxvt and the Linux console send them, whatever TERM says.
        {"Home as ESC [1~, Delete as ESC [3~", chars("xab\x1b[1~\x1b[3~"), "ab", 1},
        {"Home as ESC [7~, End as ESC [4~", chars("ab\x1b[7~\x1b[4~"), "ab", 3},
        {"Home as ESC [H, End as ESC [8~", chars("ab\x1b[H\x1b[8~"), "ab", 3},
    };
    auto term = start("c:\\tmp");
    // The previous line, the template of F1 and F3.
    ASSERT_TRUE(answer(*term, "rem one"));
    ASSERT_TRUE(term->wait_for_output_tail("\x1b[0m"));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(tmp_names, "c:\\tmp\\", 1)));
    ASSERT_TRUE(term->wait_for_output_tail("\x1b[1m"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int key : c.keys) {
            if (key < 0) {
                term->press(-key);
            } else {
                term->type(std::string(1, static_cast<char>(key)));
            }
        }
        const std::string shown = c.row;
        const int column = c.cursor_column;
        EXPECT_TRUE(term->wait_until([&](const screen_snapshot& s) {
            std::string row = s.text_rows()[0];
            return row.substr(0, shown.size()) == shown &&
                   row.find_first_not_of(' ', shown.size()) != std::string::npos &&
                   row[row.find_first_not_of(' ', shown.size())] == '_' && s.cursor_row == 1 &&
                   s.cursor_column == column;
        })) << term->screen().picture();
        // Cleared for the next case.
        term->press(VTERM_KEY_ESCAPE);
        EXPECT_TRUE(term->wait_until([](const screen_snapshot& s) {
            return s.text_rows()[0].find_first_not_of(' ') != std::string::npos &&
                   s.text_rows()[0][s.text_rows()[0].find_first_not_of(' ')] == '_' &&
                   s.cursor_column == 1;
        })) << term->screen().picture();
    }
}

TEST(KeyboardPages, NavigationKeysOnAnEmptyFieldAreTheirCommands) {
    temp_tree tree;
    long_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    const std::string work_line = "Directory: c:\\work\\ option: ";
    ASSERT_TRUE(term.expect_screen(page_picture(numbered(0, 19), work_line)));
    term.press(VTERM_KEY_DOWN);
    term.press(VTERM_KEY_DOWN);
    term.press(VTERM_KEY_DOWN);
    ASSERT_TRUE(term.expect_screen(page_picture(numbered(0, 19), work_line, 4)));
    // Up is the comma, with its echo and the underscore put back.
    term.press(VTERM_KEY_UP);
    ASSERT_TRUE(term.expect_screen(page_picture(numbered(0, 19), work_line, 3)));
    term.press(VTERM_KEY_PAGEDOWN);
    ASSERT_TRUE(term.expect_screen(page_picture(numbered(20, 39), work_line)));
    term.press(VTERM_KEY_PAGEUP);
    ASSERT_TRUE(term.expect_screen(page_picture(numbered(0, 19), work_line)));
}

TEST_F(Keyboard, AScreenTooSmallShowsTheSizeNeededAndRefusesKeys) {
    auto term = std::make_unique<terminal_session>(
        TOVIK_BINARY, std::vector<std::string>{"c:\\tmp"}, browser_in(tree).size(23, 80));
    const std::string message = "tovik needs 80x24, the terminal is 80x23";
    const std::string way_on = "make the window at least 80x24, or press Ctrl-C to leave";
    ASSERT_TRUE(term->wait_until([&](const screen_snapshot& s) {
        auto rows = s.text_rows();
        return rows[0] == message && rows[1] == way_on &&
               std::all_of(rows.begin() + 2, rows.end(), [](const auto& r) { return r.empty(); });
    })) << term->screen().picture();
    // Typed blind: refused, and none of it acts later.
    std::size_t from = term->output().size();
    term->type("del /\r");
    ASSERT_TRUE(term->wait_until([&](const screen_snapshot&) { return bells(*term, from) == 6; }));
    // Typed just before the window grows: refused too, whether the browser
    // takes the keys before it sees the new size or after.
    term->type("del /\r");
    term->resize(24, 80);
    ASSERT_TRUE(term->expect_screen(directory_page(tmp_names, "c:\\tmp\\", 1)));
    ASSERT_TRUE(term->wait_until([&](const screen_snapshot&) { return bells(*term, from) == 12; }));
    walk_to(*term, 3);
    term->type("de");
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[2].starts_with("de________") && s.cursor_column == 3;
    })) << term->screen().picture();
    // A shrink while the browser runs, then a grow past the page's size: the
    // page comes back with the cursor and the typed text where they were.
    term->resize(20, 90);
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[0] == "tovik needs 80x24, the terminal is 90x20";
    })) << term->screen().picture();
    term->resize(30, 100);
    std::string page = directory_page(tmp_names, "c:\\tmp\\", 3);
    page.replace(page.find("|__________ alpha.txt|"), 22, "|{B:de}________ alpha.txt|");
    page.replace(page.find("cursor 3,1"), 10, "cursor 3,3");
    ASSERT_TRUE(term->expect_screen(page));
    term->press(VTERM_KEY_ESCAPE);
    // An ESC and a key right after it would be one sequence (Alt and the key).
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[2].starts_with("  ________ alpha.txt") && s.cursor_column == 1;
    })) << term->screen().picture();
    term->enter("del /");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:del  c:\\tmp\\alpha.txt}", "", hit_return_prompt}, 3, 19)));
    EXPECT_TRUE(tree.exists("tmp/keep"));
    EXPECT_TRUE(tree.exists("tmp/beta.txt"));
}

// A command's output stays on the screen through any change of size while
// the browser waits behind "Tovik: hit Return.": the browser did not write
// it and could not draw it again. The size is looked at when the page is
// drawn after it.
TEST_F(Keyboard, AResizeAtTheCommandsPromptKeepsItsOutput) {
    auto term = start("c:\\tmp");
    ASSERT_TRUE(answer(*term, "echo hello"));
    const std::string output = screen_of({"{B:echo hello}", "hello", "", hit_return_prompt}, 4, 19);
    ASSERT_TRUE(term->expect_screen(output));
    // At each size a key typed and taken back: the browser has seen the
    // size by then, and the key is taken, not refused as on a page.
    for (const auto& [rows, columns] : {std::pair{20, 70}, std::pair{24, 80}}) {
        term->resize(rows, columns);
        term->type("x");
        ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
            return s.cursor_column == 20 && s.text_rows()[3] == "Tovik: hit Return.x";
        })) << term->screen().picture();
        term->press(VTERM_KEY_BACKSPACE);
        ASSERT_TRUE(term->expect_screen(output));
    }
    // Smaller again, and Return: the page is not drawn on a screen too
    // small for it.
    term->resize(23, 80);
    term->enter("");
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[0] == "tovik needs 80x24, the terminal is 80x23";
    })) << term->screen().picture();
    term->resize(24, 80);
    EXPECT_TRUE(term->expect_screen(directory_page(tmp_names, "c:\\tmp\\", 1)));
}

// A job-control stop (kill -TSTP) gives the shell its terminal; after fg the
// page is drawn again over what the shell wrote, with the cursor and what
// was typed on the row as they were.
TEST_F(Keyboard, AfterAStopAndFgThePageIsDrawnAgain) {
    const std::string bin = std::filesystem::path(TOVIK_BINARY).parent_path().string();
    const std::string pid_file = tree.str() + "/work/pid";
    // Job control as at a prompt: the browser is the shell's foreground job.
    const std::string script = "set -m; sh -c 'echo $$ > " + pid_file +
                               "; exec tovik c:\\\\tmp'; echo; echo the shell stands here; "
                               "read answer; fg";
    terminal_session term("/bin/bash", {"-c", script},
                          browser_in(tree).set("PATH", bin + ":/usr/bin:/bin"));
    ASSERT_TRUE(term.expect_screen(directory_page(tmp_names, "c:\\tmp\\", 1)));
    walk_to(term, 3);
    term.type("de");
    std::string page = directory_page(tmp_names, "c:\\tmp\\", 3);
    page.replace(page.find("|__________ alpha.txt|"), 22, "|{B:de}________ alpha.txt|");
    page.replace(page.find("cursor 3,1"), 10, "cursor 3,3");
    ASSERT_TRUE(term.expect_screen(page));
    const auto pid = static_cast<pid_t>(std::stol(tree.read("work/pid")));
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(term.wait_until([](const screen_snapshot& s) {
        const auto rows = s.text_rows();
        return std::find(rows.begin(), rows.end(), "the shell stands here") != rows.end();
    })) << term.screen().picture();
    term.enter("");
    ASSERT_TRUE(term.expect_screen(page));
    // And the keys are the browser's again, taken one at a time.
    term.type("l");
    page.replace(page.find("|{B:de}________ alpha.txt|"), 26, "|{B:del}_______ alpha.txt|");
    page.replace(page.find("cursor 3,3"), 10, "cursor 3,4");
    EXPECT_TRUE(term.expect_screen(page));
}

// A terminal that cannot move its cursor cannot show the page, nor one whose
// type is unknown: refused with a message and status 2, nothing written to
// the screen, and a TERM named that does show it. Every line fits the
// terminal.
TEST(KeyboardTerminal, ATerminalThatCannotShowThePageIsRefusedNamingOneThatCan) {
    const std::string long_name(100, 'v');
    struct term_case {
        std::optional<std::string> term; // nullopt: unset
        std::string why;
    };
    const std::vector<term_case> cases = {
        {"dumb", "tovik: the terminal cannot show the page (TERM=dumb has no cursor addressing)"},
        {"", "tovik: the terminal type is unknown: TERM is not set"},
        {std::nullopt, "tovik: the terminal type is unknown: TERM is not set"},
        {"no-such-terminal", "tovik: the terminal type TERM=no-such-terminal is unknown"},
        // Broken at blanks: the name, longer than a line, stands whole on a
        // line of its own.
        {long_name, "tovik: the terminal type\r\n  TERM=" + long_name + "\r\n  is unknown"},
    };
    const std::string advice = "tovik: set TERM to the terminal's type, such as TERM=";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term.value_or("unset"));
        temp_tree tree;
        small_tree(tree);
        auto options = browser_in(tree);
        if (c.term) {
            options.set("TERM", *c.term);
        } else {
            options.unset("TERM");
        }
        terminal_session term(TOVIK_BINARY, {"c:\\work"}, options);
        ASSERT_TRUE(term.expect_exit(2));
        const std::string& out = term.output();
        EXPECT_NE(out.find(c.why), std::string::npos) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = std::min(out.find("\r\n", at), out.size());
            const std::string line = out.substr(at, end - at);
            if (line.find(' ', 2) != std::string::npos) {
                EXPECT_LE(line.size(), 79u) << line;
            }
            at = end + 2;
        }
        const std::size_t named = out.find(advice);
        ASSERT_NE(named, std::string::npos) << out;
        const std::size_t from = named + advice.size();
        const std::string working = out.substr(from, out.find("\r\n", from) - from);
        // The TERM it names shows the page.
        terminal_session again(TOVIK_BINARY, {"c:\\work"}, browser_in(tree).set("TERM", working));
        EXPECT_TRUE(again.expect_screen(
            directory_page({"bin", "sub", "alpha.txt", "readme.txt"}, "c:\\work\\", 1)))
            << working;
    }
}

TEST(KeyboardLocale, OutsideUtf8NoC1ControlIsWritten) {
    temp_tree tree;
    tree.private_dir("swap");
    tree.file("work/caf\xc3\xa9.txt");
    // A cent sign is byte 0x9b in code page 437, a C1 control sequence
    // introducer outside it: written raw, "31m" after it would turn the
    // screen red.
    tree.file("work/b\xc2\xa2"
              "31mred.txt");
    terminal_session term(TOVIK_BINARY, {"c:\\work"},
                          browser_in(tree).set("LANG", "C").unset("LC_ALL").unset("LC_CTYPE"));
    ASSERT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    const std::string& out = term.output();
    for (char c : out) {
        const auto b = static_cast<unsigned char>(c);
        ASSERT_FALSE(b >= 0x80 && b <= 0x9f) << "byte " << static_cast<int>(b) << " in " << out;
    }
    // Each name in its columns, with a plain character for what ASCII lacks.
    auto rows = term.text_rows();
    EXPECT_EQ(rows[1], "__________ b?31mred.txt");
    EXPECT_EQ(rows[2], "__________ caf?.txt");
    EXPECT_TRUE(rows[23].starts_with("Tovik V 1.00 ## /=fname")) << rows[23];
    auto shot = term.screen();
    EXPECT_FALSE(shot.cells[1][20].bold);
}

struct ending {
    const char* name;
    std::string keys;
    int status;
};

// Bold is on while a line is typed: every way out switches it off, and the
// keypad goes back to how the user had it.
TEST(KeyboardEndings, EveryWayOutLeavesTheAttributesOff) {
    const std::vector<ending> endings = {
        {"Ctrl-C", "\x03", 128 + 2},
        {"Ctrl-Z and Return", "\x1a\r", 0},
        {"Ctrl-D", "\x04", 0},
        {"/q", "/q\r", 0},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        temp_tree tree;
        small_tree(tree);
        terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
        ASSERT_TRUE(term.wait_for_output_tail("\x1b[1m"));
        term.send_bytes(e.keys);
        ASSERT_TRUE(term.expect_exit(e.status));
        const std::string& out = term.output();
        const auto bold = out.rfind("\x1b[1m");
        const auto off = out.rfind("\x1b[0m");
        ASSERT_NE(off, std::string::npos);
        EXPECT_GT(off, bold) << out;
        EXPECT_TRUE(out.ends_with("\x1b[?1l\x1b>")) << out;
    }
}

} // namespace
} // namespace tovik::test
