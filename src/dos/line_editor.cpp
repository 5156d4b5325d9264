#include "dos/line_editor.h"

#include <algorithm>

namespace tovik {

namespace {

constexpr char bell = '\a';

void cursor_move(int count, char direction, std::string& echo) {
    if (count <= 0) {
        return;
    }
    echo += "\x1b[";
    if (count > 1) {
        echo += std::to_string(count);
    }
    echo += direction;
}

} // namespace

line_editor::line_editor(int start_column, int width, std::string previous)
    : start_column_(std::max(1, start_column)), width_(std::max(1, width)),
      previous_(std::move(previous)), column_(std::max(1, start_column)) {
    if (start_column_ > width_) {
        start_column_ = width_;
        column_ = width_;
    }
}

// A control character is echoed as ^ and its letter, as terminals show them.
int line_editor::width_of(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 ? 2 : 1;
}

std::string line_editor::shown(char c) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
        return {'^', static_cast<char>(b + 0x40)};
    }
    return std::string(1, c);
}

int line_editor::width_of(std::size_t n) const {
    int columns = 0;
    for (std::size_t k = 0; k < n && k < text_.size(); ++k) {
        columns += width_of(text_[k]);
    }
    return columns;
}

void line_editor::write(std::string_view bytes, int columns, std::string& echo) {
    echo += bytes;
    for (int k = 0; k < columns; ++k) {
        if (pending_) {
            ++row_;
            column_ = 1;
            pending_ = false;
        }
        if (column_ == width_) {
            pending_ = true;
        } else {
            ++column_;
        }
    }
}

void line_editor::move_to(std::size_t n, std::string& echo) {
    const int place = start_column_ - 1 + width_of(n);
    const int row = place / width_;
    const int column = place % width_ + 1;
    if (row == row_ && column == column_) {
        if (pending_) {
            // Cancels the wrap the terminal holds back, staying in place.
            echo += "\x1b[D\x1b[C";
            pending_ = false;
        }
        return;
    }
    cursor_move(row_ - row, 'A', echo);
    cursor_move(row - row_, 'B', echo);
    cursor_move(column - column_, 'C', echo);
    cursor_move(column_ - column, 'D', echo);
    row_ = row;
    column_ = column;
    pending_ = false;
}

void line_editor::redraw_from(std::size_t n, int blanks, std::string& echo) {
    move_to(n, echo);
    for (std::size_t k = n; k < text_.size(); ++k) {
        write(shown(text_[k]), width_of(text_[k]), echo);
    }
    write(std::string(static_cast<std::size_t>(std::max(blanks, 0)), ' '), std::max(blanks, 0),
          echo);
    move_to(cursor_, echo);
}

bool line_editor::insert(std::string_view characters, std::string& echo) {
    const std::size_t room = longest_line - std::min(longest_line, text_.size());
    const std::size_t taken = std::min(room, characters.size());
    if (taken > 0) {
        const std::size_t at = cursor_;
        text_.insert(at, characters.substr(0, taken));
        cursor_ = at + taken;
        redraw_from(at, 0, echo);
    }
    if (taken < characters.size()) {
        echo += bell;
        return false;
    }
    return true;
}

edit_outcome line_editor::finish(std::string_view typed, std::string& echo) {
    if (!typed.empty()) {
        insert(typed, echo);
    }
    // Return goes to column 1 of the line below the field's first line,
    // whatever the length of the line, so that the rows stay in step; at a
    // prompt, below the line's last row, for what the command writes.
    int last_row = 0;
    if (below_whole_line_ && !text_.empty()) {
        last_row = (start_column_ - 1 + width_of(text_.size()) - 1) / width_;
    }
    cursor_move(row_ - last_row, 'A', echo);
    cursor_move(last_row - row_, 'B', echo);
    echo += "\r\n";
    row_ = last_row + 1;
    column_ = 1;
    pending_ = false;
    return edit_outcome::done;
}

// A walking key ends the read only on an empty field, as the command the
// user would type there.
edit_outcome line_editor::walk(host::key_kind kind, std::string& echo) {
    using host::key_kind;
    if (!text_.empty()) {
        echo += bell;
        return edit_outcome::editing;
    }
    return finish(kind == key_kind::down        ? ""
                  : kind == key_kind::up        ? ","
                  : kind == key_kind::page_down ? "//"
                                                : "/u",
                  echo);
}

void line_editor::erase(std::size_t at, std::string& echo) {
    const int gone = width_of(text_[at]);
    text_.erase(at, 1);
    cursor_ = at;
    redraw_from(cursor_, gone, echo);
}

// DOS cancels the typed line; here the field is cleared in place.
void line_editor::clear(std::string& echo) {
    const int gone = width_of(text_.size());
    text_.clear();
    cursor_ = 0;
    redraw_from(0, gone, echo);
}

// Backspace takes the character before the cursor, Delete the one under
// it; at either end of the line nothing happens.
void line_editor::erase_key(host::key_kind kind, std::string& echo) {
    if (kind == host::key_kind::backspace && cursor_ > 0) {
        erase(cursor_ - 1, echo);
    } else if (kind == host::key_kind::delete_key && cursor_ < text_.size()) {
        erase(cursor_, echo);
    }
}

void line_editor::move_cursor(std::size_t to, std::string& echo) {
    cursor_ = to;
    move_to(cursor_, echo);
}

// Left and Right stop at the ends of the line; Home and End go there.
void line_editor::move_key(host::key_kind kind, std::string& echo) {
    using host::key_kind;
    if (kind == key_kind::left && cursor_ > 0) {
        move_cursor(cursor_ - 1, echo);
    } else if (kind == key_kind::right && cursor_ < text_.size()) {
        move_cursor(cursor_ + 1, echo);
    } else if (kind == key_kind::home) {
        move_cursor(0, echo);
    } else if (kind == key_kind::end) {
        move_cursor(text_.size(), echo);
    }
}

// The template: the previous line from the cursor's place on, one character
// or all of it, written over what stands there.
void line_editor::copy_template(bool all, std::string& echo) {
    if (cursor_ >= previous_.size()) {
        echo += bell;
        return;
    }
    const std::size_t count = all ? previous_.size() - cursor_ : 1;
    const std::size_t at = cursor_;
    const int old_width = width_of(text_.size());
    std::string next = text_.substr(0, at) + previous_.substr(at, count);
    if (at + count < text_.size()) {
        next += text_.substr(at + count);
    }
    const bool cut = next.size() > longest_line;
    next.resize(std::min(next.size(), longest_line));
    text_ = next;
    cursor_ = std::min(at + count, text_.size());
    redraw_from(at, old_width - width_of(text_.size()), echo);
    if (cut) {
        echo += bell;
    }
}

void line_editor::replace_text(std::string_view text, std::string& echo) {
    replace_text(text, text.size(), echo);
}

void line_editor::replace_text(std::string_view text, std::size_t cursor, std::string& echo) {
    clear(echo);
    insert(text, echo);
    move_cursor(std::min(cursor, text_.size()), echo);
}

edit_outcome line_editor::apply(const host::key& key, int character, std::string& echo) {
    using host::key_kind;
    switch (key.kind) {
    case key_kind::character:
        if (character < 0) {
            echo += bell;
        } else {
            insert(std::string(1, static_cast<char>(character)), echo);
        }
        break;
    case key_kind::enter:
        return finish({}, echo);
    case key_kind::down:
    case key_kind::up:
    case key_kind::page_down:
    case key_kind::page_up:
        return walk(key.kind, echo);
    case key_kind::backspace:
    case key_kind::delete_key:
        erase_key(key.kind, echo);
        break;
    case key_kind::left:
    case key_kind::right:
    case key_kind::home:
    case key_kind::end:
        move_key(key.kind, echo);
        break;
    case key_kind::escape:
        clear(echo);
        break;
    case key_kind::f1:
    case key_kind::f3:
        copy_template(key.kind == key_kind::f3, echo);
        break;
    case key_kind::f7:
    case key_kind::f8:
        echo += bell;
        break;
    case key_kind::end_of_file:
        if (text_.empty()) {
            return edit_outcome::end_of_input;
        }
        echo += bell;
        break;
    case key_kind::unknown:
        echo += bell;
        break;
    }
    return edit_outcome::editing;
}

} // namespace tovik
