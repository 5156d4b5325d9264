// The interpreter's prompt on a terminal: the browser's editing keys, the
// history of DOSKEY (Up, Down, Page Up, Page Down, F7, F8), and the keys
// that batch files wait for (PAUSE, Ctrl-C's question).
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <vterm.h>

#include <gtest/gtest.h>

#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

class PromptKeys : public ::testing::Test {
  protected:
    PromptKeys() {
        tree.private_dir("swap");
        // The program says when it runs, so that Ctrl-C surely meets it
        // rather than the moment it is being started.
        tree.file("work/slow.bat", "@echo off\r\nnap.sh\r\necho after\r\n");
        auto nap = tree.file("work/nap.sh", "#!/bin/sh\necho started\nexec sleep 20\n");
        std::filesystem::permissions(nap, std::filesystem::perms(0755));
        term = std::make_unique<terminal_session>(
            COMMAND_COM_BINARY, std::vector<std::string>{},
            session_options().drive(tree.str()).in(tree.str() + "/work"));
        EXPECT_TRUE(term->wait_for_output_tail("C:\\work>"));
        for (const char* line : {"echo one", "echo two", "rem three"}) {
            term->enter(line);
            EXPECT_TRUE(term->wait_for_output_tail("C:\\work>")) << line;
        }
    }

    // The cursor's row reads `text`.
    bool cursor_row_reads(const std::string& text) {
        return term->wait_until([&](const screen_snapshot& s) {
            return s.text_rows()[static_cast<std::size_t>(s.cursor_row - 1)] == text;
        });
    }

    // The row `above` rows above the cursor's reads `text`: the output a
    // line left (a command's stands above the blank line before the prompt).
    bool row_above_cursor_reads(const std::string& text, int above = 1) {
        return term->wait_until([&](const screen_snapshot& s) {
            return s.cursor_row >= above + 1 &&
                   s.text_rows()[static_cast<std::size_t>(s.cursor_row - 1 - above)] == text;
        });
    }

    temp_tree tree;
    std::unique_ptr<terminal_session> term;
};

struct key_case {
    const char* name;
    std::vector<int> keys; // a character, or -VTERM_KEY_... for a named key
    std::string line;      // the line behind the prompt afterwards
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
const int up = named(VTERM_KEY_UP);
const int down = named(VTERM_KEY_DOWN);

TEST_F(PromptKeys, EditAndRecallTheLine) {
    // Each case ends with a "!" typed, so that the line it leaves shows.
    const std::vector<key_case> cases = {
        {"Up recalls the last line", {up}, "rem three"},
        {"Up again the one before", {up, up}, "echo two"},
        {"Up stops at the oldest", {up, up, up, up}, "echo one"},
        {"Down goes forward again", {up, up, down}, "rem three"},
        {"Down past the newest clears", {up, down}, ""},
        {"Page Up the oldest", {named(VTERM_KEY_PAGEUP)}, "echo one"},
        {"Page Down the newest", {up, up, named(VTERM_KEY_PAGEDOWN)}, "rem three"},
        {"F8 finds the last line starting with what is typed, the cursor after that",
         chars("ec") + std::vector{named(VTERM_KEY_FUNCTION(8))}, "ec!ho two"},
        {"F8 again the one before",
         chars("ec") + std::vector{named(VTERM_KEY_FUNCTION(8)), named(VTERM_KEY_FUNCTION(8))},
         "ec!ho one"},
        {"F3 copies the last line", {named(VTERM_KEY_FUNCTION(3))}, "rem three"},
        {"F1 one character of it",
         {named(VTERM_KEY_FUNCTION(1)), named(VTERM_KEY_FUNCTION(1))},
         "re"},
        {"Left, then typing inserts", chars("ac") + std::vector{named(VTERM_KEY_LEFT)} + chars("b"),
         "ab!c"},
        {"Home and Delete", chars("xab") + std::vector{named(VTERM_KEY_HOME), named(VTERM_KEY_DEL)},
         "!ab"},
        {"Backspace", chars("abc") + std::vector{named(VTERM_KEY_BACKSPACE)}, "ab"},
    };
    for (const auto& c : cases) {
        for (int key : c.keys) {
            if (key < 0) {
                term->press(-key);
            } else {
                term->type(std::string(1, static_cast<char>(key)));
            }
        }
        term->type("!");
        std::string line = c.line;
        if (line.find('!') == std::string::npos) {
            line += '!';
        }
        EXPECT_TRUE(cursor_row_reads("C:\\work>" + line)) << c.name << "\n"
                                                          << term->screen().picture();
        // A fresh prompt: the next case starts from the newest line. (An
        // Esc is waited for apart: with a key close behind it, it would
        // read as the start of that key's sequence.)
        term->press(VTERM_KEY_ESCAPE);
        ASSERT_TRUE(cursor_row_reads("C:\\work>")) << c.name;
        term->press(VTERM_KEY_ENTER);
        ASSERT_TRUE(term->wait_for_output_tail("C:\\work>")) << c.name;
    }
    // A recalled line runs as typed, and the history keeps each line once.
    term->press(VTERM_KEY_UP);
    term->press(VTERM_KEY_UP);
    term->press(VTERM_KEY_ENTER);
    EXPECT_TRUE(row_above_cursor_reads("two", 2));
    term->press(VTERM_KEY_FUNCTION(7));
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        auto rows = s.text_rows();
        auto at = static_cast<std::size_t>(s.cursor_row - 1);
        return at >= 4 && rows[at] == "C:\\work>" && rows[at - 1] == "4: echo two" &&
               rows[at - 2] == "3: rem three" && rows[at - 4] == "1: echo one";
    })) << term->screen().picture();
}

// Ctrl-C at the prompt drops the line, "^C" after the whole of it
// wherever the cursor stood, and the new prompt on the next line.
TEST_F(PromptKeys, CtrlCShowsCaretCAfterTheLine) {
    term->type("abc");
    term->press(VTERM_KEY_LEFT);
    term->press(VTERM_KEY_LEFT);
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[static_cast<std::size_t>(s.cursor_row - 1)] == "C:\\work>abc" &&
               s.cursor_column == 10;
    })) << term->screen().picture();
    term->send_bytes("\x03");
    EXPECT_TRUE(cursor_row_reads("C:\\work>") && row_above_cursor_reads("C:\\work>abc^C"))
        << term->screen().picture();
    term->enter("echo next");
    EXPECT_TRUE(row_above_cursor_reads("next", 2)) << term->screen().picture();
}

// "Terminate batch job (Y/N)?" takes one key without Return, Y or N only
// (another key rings the bell and the question waits on), and the end of
// input is No. The next line typed is the next command's, not an answer.
TEST_F(PromptKeys, PauseAndCtrlCInABatchWaitForTheirKeys) {
    term->enter("pause");
    ASSERT_TRUE(term->wait_for_output_tail("Press any key to continue . . ."));
    term->type("x");
    ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
    struct terminate_case {
        std::string keys;
        bool goes_on; // the batch runs its next line
    };
    for (const auto& c :
         std::vector<terminate_case>{{"n", true}, {"y", false}, {"xY", false}, {"\x04", true}}) {
        term->enter("slow");
        ASSERT_TRUE(row_above_cursor_reads("started")) << c.keys << "\n"
                                                       << term->screen().picture();
        term->send_bytes("\x03");
        ASSERT_TRUE(term->wait_for_output_tail("Terminate batch job (Y/N)? ")) << c.keys;
        const std::size_t before = term->output().size();
        for (char key : c.keys) {
            term->send_bytes(std::string(1, key));
            if (key == 'x') {
                ASSERT_TRUE(term->wait_for_output_tail("\a")) << c.keys;
            }
        }
        ASSERT_TRUE(term->wait_for_output_tail("C:\\work>")) << c.keys;
        const std::string after = term->output().substr(before);
        EXPECT_EQ(after.find("after") != std::string::npos, c.goes_on) << c.keys;
        // The answer is echoed, after the bell of a refused key.
        if (std::isalpha(static_cast<unsigned char>(c.keys.back()))) {
            EXPECT_EQ(after.substr(after.find_first_not_of('\a'), 2),
                      c.keys.back() + std::string("\r"))
                << c.keys;
        }
        term->enter("echo next");
        EXPECT_TRUE(row_above_cursor_reads("next", 2)) << c.keys << "\n"
                                                       << term->screen().picture();
    }
    EXPECT_TRUE(term->running());
}

// XCOPY's F/D and DELTREE's [yn] take one key; DEL's "Are you sure" a line
// ended by Return.
TEST_F(PromptKeys, QuestionsTakeOneKeyButDelsTakesALine) {
    tree.file("work/a.txt", "a");
    tree.file("work/gone/x.txt", "x");
    tree.file("work/all/y.txt", "y");
    term->enter("xcopy a.txt newdir");
    ASSERT_TRUE(term->wait_for_output_tail("(F = file, D = directory)? "))
        << term->screen().picture();
    term->type("d");
    ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
    EXPECT_TRUE(tree.exists("work/newdir/a.txt"));
    term->enter("deltree gone");
    ASSERT_TRUE(term->wait_for_output_tail("[yn] ")) << term->screen().picture();
    term->type("y");
    ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
    EXPECT_FALSE(tree.exists("work/gone"));
    term->enter("del all");
    ASSERT_TRUE(term->wait_for_output_tail("Are you sure (Y/N)? "));
    term->type("y");
    EXPECT_FALSE(term->wait_for_output_tail("C:\\work>", 300ms));
    EXPECT_TRUE(tree.exists("work/all/y.txt"));
    term->type("\r");
    ASSERT_TRUE(term->wait_for_output_tail("C:\\work>"));
    EXPECT_FALSE(tree.exists("work/all/y.txt"));
}

} // namespace
} // namespace tovik::test
