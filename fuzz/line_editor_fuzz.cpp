// The prompt's keys: the key decoder on any bytes (escape sequences, the
// function keys, UTF-8 and stray bytes, a lone Esc), and the line editor on
// the keys it finds, with the history keys (Up, Down, Page Up, Page Down,
// F7, F8) as the prompt handles them, on screens of many widths. After the
// echo, the terminal shows exactly the line the editor holds, the cursor
// stands where the editor says, and the line is never longer than the
// editor takes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <vterm.h>

#include "dos/codepage.h"
#include "dos/line_editor.h"
#include "host/keys.h"
#include "host/terminal.h"
#include "sandbox.h"

using namespace tovik;

namespace {

constexpr int screen_rows = 24;

const host::key_table& keys() {
    static const host::key_table table = [] {
        setenv("TERM", "xterm", 1);
        return host::terminfo_keys(0);
    }();
    return table;
}

// A terminal of `width` columns that the echo goes to, with a prompt of
// `prompt` characters at its top left, wrapped when longer than a row.
class screen {
  public:
    screen(int width, int prompt) : width_(width), prompt_(prompt) {
        vt_ = vterm_new(screen_rows, width);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        feed(std::string(static_cast<std::size_t>(prompt), '>'));
    }
    ~screen() { vterm_free(vt_); }
    screen(const screen&) = delete;
    screen& operator=(const screen&) = delete;

    void feed(std::string_view cp437) {
        const std::string utf8 = host::cp437_to_utf8(cp437);
        vterm_input_write(vt_, utf8.data(), utf8.size());
    }

    // The characters from the field's first cell on, as code points.
    std::u32string field() const {
        std::u32string text;
        for (int row = prompt_ / width_; row < screen_rows; ++row) {
            for (int column = row == prompt_ / width_ ? prompt_ % width_ : 0; column < width_;
                 ++column) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
                text += cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
            }
        }
        return text;
    }

    VTermPos cursor() const {
        VTermPos at{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
        return at;
    }

  private:
    VTerm* vt_;
    VTermScreen* screen_;
    int width_;
    int prompt_;
};

std::u32string trimmed(std::u32string text) {
    text.erase(text.find_last_not_of(U' ') + 1);
    return text;
}

// The line as the editor draws it: a control character as ^ and its letter.
std::u32string drawn(const std::string& cp437) {
    std::u32string text;
    for (char c : cp437) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20) {
            text += U'^';
            text += static_cast<char32_t>(b + 0x40);
        } else {
            text += host::cp437_to_unicode(b);
        }
    }
    return text;
}

int columns_of(const std::string& cp437, std::size_t n) {
    int columns = 0;
    for (std::size_t k = 0; k < n; ++k) {
        columns += static_cast<unsigned char>(cp437[k]) < 0x20 ? 2 : 1;
    }
    return columns;
}

// The screen shows the editor's line.
void check_line(const screen& s, const line_editor& editor) {
    fuzz::require(editor.text().size() <= line_editor::longest_line, "the line grew too long");
    fuzz::require(editor.cursor() <= editor.text().size(), "the cursor left the line");
    fuzz::require(trimmed(s.field()) == trimmed(drawn(editor.text())),
                  "the screen does not show the line");
}

// And the cursor is at its place (or, at the end of a full row, still in
// its last column, where a terminal holds back the wrap).
void check(const screen& s, const line_editor& editor, int width, int prompt) {
    check_line(s, editor);
    const int place = prompt + columns_of(editor.text(), editor.cursor());
    const VTermPos at = s.cursor();
    const bool there = at.row == place / width && at.col == place % width;
    const bool held =
        place % width == 0 && place > 0 && at.row == place / width - 1 && at.col == width - 1;
    fuzz::require(there || held, "the cursor is not where the editor says");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    keys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    // The line of 130 characters, drawn two columns a character, fits the
    // screen's rows at the narrowest width.
    const int width = 24 + data[0] % 57;
    // The prompt may be longer than a row; typing starts where it ends, as
    // the interpreter's prompt places it.
    const int prompt = data[1] % 100;
    const int start_column = prompt % width + 1;
    const bool utf8 = (data[2] & 1) != 0;
    std::string typed(reinterpret_cast<const char*>(data + 3), size - 3);

    std::vector<std::string> history;
    std::string previous;
    std::size_t recalled = 0;
    auto s = std::make_unique<screen>(width, prompt);
    auto editor = std::make_unique<line_editor>(start_column, width, previous);
    editor->end_below_whole_line();
    // A fresh field on a fresh screen: after a line is done, and after F7.
    auto start_again = [&](const std::string& text) {
        s = std::make_unique<screen>(width, prompt);
        editor = std::make_unique<line_editor>(start_column, width, previous);
        editor->end_below_whole_line();
        std::string echo;
        editor->replace_text(text, echo);
        s->feed(echo);
    };
    while (!typed.empty()) {
        host::decoded_key got = host::decode_key(typed, keys(), utf8, true);
        if (got.length == 0) {
            got = host::decode_key(typed, keys(), utf8, false);
        }
        fuzz::require(got.length > 0 && got.length <= typed.size(), "a key of no bytes");
        typed.erase(0, got.length);
        const host::key& key = got.value;
        std::string echo;
        switch (key.kind) {
        case host::key_kind::up:
        case host::key_kind::page_up:
            if (!history.empty()) {
                recalled = key.kind == host::key_kind::page_up || recalled == 0 ? 0 : recalled - 1;
                editor->replace_text(history[recalled], echo);
            }
            break;
        case host::key_kind::down:
        case host::key_kind::page_down:
            if (history.empty()) {
                break;
            }
            if (key.kind == host::key_kind::page_down) {
                recalled = history.size() - 1;
            } else if (recalled + 1 < history.size()) {
                ++recalled;
            } else {
                recalled = history.size();
                editor->replace_text("", echo);
                break;
            }
            editor->replace_text(history[recalled], echo);
            break;
        case host::key_kind::f7: {
            const std::string text = editor->text();
            start_again(text);
            break;
        }
        case host::key_kind::f8: {
            const std::string begin = editor->text().substr(0, editor->cursor());
            for (std::size_t step = 1; step <= history.size(); ++step) {
                std::size_t k = (recalled + history.size() * 2 - step) % history.size();
                if (history[k].compare(0, begin.size(), begin) == 0) {
                    recalled = k;
                    editor->replace_text(history[k], begin.size(), echo);
                    break;
                }
            }
            break;
        }
        default: {
            int character = -1;
            if (key.kind == host::key_kind::character) {
                character = utf8 ? host::terminal_character(key.bytes)
                                 : static_cast<unsigned char>(key.bytes[0]);
            }
            const edit_outcome outcome = editor->apply(key, character, echo);
            if (outcome != edit_outcome::editing) {
                s->feed(echo);
                check_line(*s, *editor);
                // Below the whole line, in its first column.
                const int rows =
                    (prompt + columns_of(editor->text(), editor->text().size()) + width - 1) /
                    width;
                // An empty field behind a prompt that fills its row: the
                // row below the prompt, or the one below the field once a
                // character typed and erased has wrapped the terminal.
                const bool empty_on_new_row = prompt > 0 && prompt % width == 0 &&
                                              editor->text().empty() && s->cursor().row == rows + 1;
                fuzz::require(outcome == edit_outcome::end_of_input ||
                                  (s->cursor().col == 0 &&
                                   (s->cursor().row == std::max(rows, 1) || empty_on_new_row)),
                              "Return did not end below the line");
                const std::string text = editor->text();
                if (outcome == edit_outcome::done && !text.empty()) {
                    previous = text;
                    history.push_back(text);
                }
                recalled = history.size();
                start_again("");
                continue;
            }
            break;
        }
        }
        s->feed(echo);
    }
    check(*s, *editor, width, prompt);
    return 0;
}
