// The line editor: what each key does to the line, and that the echo leaves
// the screen showing exactly the line, with the cursor where the editor
// says, however the keys come.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dos/line_editor.h"

namespace tovik {
namespace {

using host::key;
using host::key_kind;

// Runs lists of keys through a line_editor and checks the line, the cursor and the bytes it
// echoes. Key lists are joined from text(), ch() and the named keys, then applied in order, since
// the editor carries its state from one key to the next. The echo of the whole list gathers in one
// string, which mini_screen replays afterwards as a terminal would. One table holds keys that
// leave the line open, the other keys that end it, and every case gets a new editor and screen.
key k(key_kind kind) {
    return {kind, {}};
}

// Keys as a list: a character stands for itself; the named keys below.
struct typed_key {
    key value;
    // The byte handed to apply beside the key, or -1 where the key stands for no single byte.
    int character;
};
// The cast through unsigned char keeps bytes from 0x80 up positive; where char is signed, 0xFF
// would otherwise become -1, the mark for no character.
typed_key ch(char c) {
    return {{key_kind::character, std::string(1, c)}, static_cast<unsigned char>(c)};
}
const typed_key left{k(key_kind::left), -1};
const typed_key right{k(key_kind::right), -1};
const typed_key home{k(key_kind::home), -1};
const typed_key end_key{k(key_kind::end), -1};
const typed_key backspace{k(key_kind::backspace), -1};
const typed_key del{k(key_kind::delete_key), -1};
const typed_key escape{k(key_kind::escape), -1};
const typed_key f1{k(key_kind::f1), -1};
const typed_key f3{k(key_kind::f3), -1};
const typed_key up{k(key_kind::up), -1};
const typed_key down{k(key_kind::down), -1};
const typed_key page_up{k(key_kind::page_up), -1};
const typed_key page_down{k(key_kind::page_down), -1};
const typed_key enter{k(key_kind::enter), -1};
const typed_key ctrl_d{k(key_kind::end_of_file), -1};
const typed_key unknown{{key_kind::unknown, "\x1b[99~"}, -1};
// Its kind is character but its code is -1, so the editor has text it cannot store as one byte;
// the table expects one bell for each such key.
const typed_key not_in_code_page{{key_kind::character, "\xe6\x97\xa5"}, -1};

std::vector<typed_key> text(const std::string& s) {
    std::vector<typed_key> keys;
    for (char c : s) {
        keys.push_back(ch(c));
    }
    return keys;
}
// Takes the left list by value and returns it extended, so sums chain and the keys stay in reading
// order.
std::vector<typed_key> operator+(std::vector<typed_key> a, const std::vector<typed_key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A small screen that runs the echo: printable bytes, BS, CR, LF, BEL and
// the cursor moves CSI A/B/C/D, with the deferred wrap of the last column.
struct mini_screen {
    int width;
    // Four rows are enough for the longest case: 130 characters from column 20 end at cell 149, on
    // the second row. An echo that writes above or below them makes at() throw.
    std::vector<std::string> rows;
    int row = 0;
    int column = 0; // 0-based
    // Set once a byte lands in the last column: column stays at width - 1 and the next printed
    // byte wraps first. CR, LF and the cursor moves cancel it, while BEL leaves it alone.
    bool pending = false;
    int bells = 0;

    // start_column counts from 1, as the editor's start does, so 20 becomes column 19.
    mini_screen(int w, int start_column)
        : width(w), rows(4, std::string(w, ' ')), column(start_column - 1) {}

    // With width 80, the 80th byte from column 0 lands in column 79 and only sets pending; the
    // 81st moves to column 0 of the next row before it is stored.
    void put(char c) {
        if (pending) {
            ++row;
            column = 0;
            pending = false;
        }
        rows.at(row)[column] = c;
        if (column == width - 1) {
            pending = true;
        } else {
            ++column;
        }
    }
    // Returns void because ASSERT_EQ and FAIL leave the function; the caller then goes on to
    // compare a screen that ran only part of the echo.
    void run(const std::string& echo) {
        for (std::size_t i = 0; i < echo.size(); ++i) {
            char c = echo[i];
            if (c == '\a') {
                ++bells;
            } else if (c == '\r') {
                column = 0;
                pending = false;
            } else if (c == '\n') {
                // LF keeps the column, so reaching the start of the next row takes a CR as well.
                ++row;
                pending = false;
            } else if (c == '\x1b') {
                // An ESC that ends the echo fails here without reading past it, as indexing a
                // string at its size yields a NUL.
                ASSERT_EQ(echo[i + 1], '[');
                std::size_t j = i + 2;
                int n = 0;
                while (std::isdigit(static_cast<unsigned char>(echo[j]))) {
                    n = n * 10 + (echo[j++] - '0');
                }
                // A missing or zero count means one, so ESC [ C and ESC [ 1 C move alike.
                n = std::max(n, 1);
                switch (echo[j]) {
                case 'A':
                    row -= n;
                    break;
                case 'B':
                    row += n;
                    break;
                case 'C':
                    column = std::min(width - 1, column + n);
                    break;
                case 'D':
                    column = std::max(0, column - n);
                    break;
                default:
                    FAIL() << "unexpected sequence";
                }
                pending = false;
                // Leaves i on the final letter; the loop's own increment steps past it.
                i = j;
            } else {
                put(c);
            }
        }
    }
};

struct edit_case {
    const char* name;
    std::vector<typed_key> keys;
    std::string line;
    // Counted in characters of the line, not screen cells: "a\tb" ends at 3 although it fills four
    // cells.
    std::size_t cursor;
    int bells = 0;
};

TEST(LineEditor, KeysEditTheLineAndTheScreenShowsIt) {
    // Nine characters for F1 and F3 to copy from, starting at the cursor's index. After "DI", F3
    // appends from index 2 and gives "DIr /w /p"; after ten digits nothing is left, so F1 rings.
    const std::string previous = "dir /w /p";
    const std::vector<edit_case> cases = {
        {"typing", text("del x"), "del x", 5},
        {"Backspace", text("abc") + std::vector{backspace}, "ab", 2},
        {"Backspace at the start does nothing", std::vector{backspace} + text("a"), "a", 1},
        {"Left and insert", text("ac") + std::vector{left} + text("b"), "abc", 2},
        {"Home, Delete", text("xabc") + std::vector{home, del}, "abc", 0},
        {"Delete at the end does nothing", text("ab") + std::vector{del}, "ab", 2},
        {"End after Home", text("ab") + std::vector{home, end_key} + text("c"), "abc", 3},
        {"Right stops at the end", text("ab") + std::vector{home, right, right, right}, "ab", 2},
        {"Delete in the middle", text("abcd") + std::vector{left, left, del}, "abd", 2},
        {"Esc clears the line", text("del /") + std::vector{escape}, "", 0},
        {"Esc, then typing anew", text("del /") + std::vector{escape} + text("ty"), "ty", 2},
        {"F3 copies the rest of the previous line", std::vector{f3}, "dir /w /p", 9},
        {"F1 copies one character", std::vector{f1, f1, f1}, "dir", 3},
        {"F1 then F3 over typed text", text("DI") + std::vector{f3}, "DIr /w /p", 9},
        {"F1 past the previous line rings", text("0123456789") + std::vector{f1}, "0123456789", 10,
         1},
        {"Down with text rings", text("ab") + std::vector{down, up, page_up, page_down}, "ab", 2,
         4},
        {"an unknown sequence is refused whole", text("a") + std::vector{unknown} + text("b"), "ab",
         2, 1},
        {"a character code page 437 lacks is refused",
         text("del ") + std::vector{not_in_code_page, not_in_code_page} + text(".txt"), "del .txt",
         8, 2},
        {"Ctrl-D with text rings", text("ab") + std::vector{ctrl_d}, "ab", 2, 1},
        {"control characters are shown as ^X", text("a\tb"), "a\tb", 3},
        {"past 130 characters keys ring", text(std::string(135, 'x')), std::string(130, 'x'), 130,
         5},
        {"editing a line that wraps",
         text(std::string(100, 'y')) + std::vector{home} + text("ab") +
             std::vector{end_key, backspace},
         "ab" + std::string(99, 'y'), 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two start columns make long lines wrap at different characters: the first row holds 80
        // cells from column 1, but only 61 from column 20.
        for (int start : {1, 20}) {
            line_editor editor(start, 80, previous);
            std::string echo;
            for (const auto& key : c.keys) {
                EXPECT_EQ(editor.apply(key.value, key.character, echo), edit_outcome::editing);
            }
            EXPECT_EQ(editor.text(), c.line);
            EXPECT_EQ(editor.cursor(), c.cursor);
            mini_screen screen(80, start);
            screen.run(echo);
            EXPECT_EQ(screen.bells, c.bells);
            // What the screen shows from the field's start is the line.
            std::string shown;
            // Joining the rows end to end turns a wrapped line back into one run of text.
            for (const auto& row : screen.rows) {
                shown += row;
            }
            std::string expected;
            // A control character takes two cells, so tab, 0x09, is expected as ^I. The braces
            // build a two-character string; parentheses would take '^' as a repeat count.
            for (char ch : c.line) {
                expected += static_cast<unsigned char>(ch) < 0x20
                                ? std::string{'^', static_cast<char>(ch + 0x40)}
                                : std::string(1, ch);
            }
            std::string field = shown.substr(static_cast<std::size_t>(start - 1));
            EXPECT_EQ(field.substr(0, expected.size()), expected);
            // Everything after the line must be blank, which catches characters left behind by
            // Backspace, Delete or Esc.
            EXPECT_EQ(field.find_first_not_of(' ', expected.size()), std::string::npos);
            // The cursor stands on the cursor's character.
            std::size_t place = static_cast<std::size_t>(start - 1);
            // Adds up cells before the cursor: "a\tb" from column 20 gives 19 + 1 + 2 + 1 = 23,
            // row 0, column 23.
            for (std::size_t i = 0; i < c.cursor; ++i) {
                place += static_cast<unsigned char>(c.line[i]) < 0x20 ? 2 : 1;
            }
            EXPECT_EQ(screen.row, static_cast<int>(place / 80));
            EXPECT_EQ(screen.column, static_cast<int>(place % 80));
        }
    }
}

struct ending_case {
    const char* name;
    std::vector<typed_key> keys;
    edit_outcome outcome;
    // What text() holds after the last key; for a navigation key that is the command it stands
    // for.
    std::string line;
};

// Return, and the navigation keys on an empty field that stand for the
// commands typed there; each echoes the command and ends on column 1 of the
// line below the field, however long the line was.
TEST(LineEditor, KeysThatEndTheLine) {
    const std::vector<ending_case> cases = {
        {"Return", text("del /") + std::vector{enter}, edit_outcome::done, "del /"},
        {"Return on an empty field", {enter}, edit_outcome::done, ""},
        {"Down is Return", {down}, edit_outcome::done, ""},
        {"Up is the comma", {up}, edit_outcome::done, ","},
        {"Page Down is //", {page_down}, edit_outcome::done, "//"},
        {"Page Up is /u", {page_up}, edit_outcome::done, "/u"},
        {"Down after the text was cleared", text("x") + std::vector{escape, down},
         edit_outcome::done, ""},
        {"Return on a wrapped line", text(std::string(120, 'z')) + std::vector{enter},
         edit_outcome::done, std::string(120, 'z')},
        {"Ctrl-D on an empty line", {ctrl_d}, edit_outcome::end_of_input, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line_editor editor(1, 80, "");
        std::string echo;
        edit_outcome outcome = edit_outcome::editing;
        for (const auto& key : c.keys) {
            // Only the last key of a case may end the line; an earlier ending stops the test
            // before another key is applied.
            ASSERT_EQ(outcome, edit_outcome::editing);
            outcome = editor.apply(key.value, key.character, echo);
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(editor.text(), c.line);
        if (c.outcome == edit_outcome::done) {
            mini_screen screen(80, 1);
            screen.run(echo);
            // Row 1 is expected for the 120 z's too, although they wrap onto it: the cursor ends
            // just below the row where the field starts.
            EXPECT_EQ(screen.row, 1);
            EXPECT_EQ(screen.column, 0);
            // Compares the first row only, so at most 80 characters of a wrapped line.
            EXPECT_EQ(screen.rows[0].substr(0, std::min<std::size_t>(c.line.size(), 80)),
                      c.line.substr(0, 80));
        }
    }
}

} // namespace
} // namespace tovik
