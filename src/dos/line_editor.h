// The line a user types at a prompt, as DOS's buffered keyboard input edits
// it: the program echoes every key as it takes it, so what the screen shows
// is always what the line holds. Pure: keys in, the line and the echo out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dos/keys.h"

namespace tovik {

// What a key did to the line.
enum class edit_outcome {
    editing,      // the line goes on
    done,         // Return, or a navigation key on an empty field
    end_of_input, // Ctrl-D on an empty line
};

class line_editor {
  public:
    // The longest line the input buffer holds with its line end.
    static constexpr std::size_t longest_line = 130;

    // `start_column` is the screen column (1-based) of the field's first
    // character, `width` the terminal's number of columns; `previous` is the
    // line read before, the template of F1 and F3.
    line_editor(int start_column, int width, std::string previous);

    // Applies one key; `character` is its code page 437 byte for a
    // character key, -1 when the code page has none. Appends the echo (code
    // page 437, with BEL for a refused key) to `echo`.
    edit_outcome apply(const host::key& key, int character, std::string& echo);

    // Return then leaves the cursor below the whole line rather than below
    // its first row: a prompt's command writes there.
    void end_below_whole_line() { below_whole_line_ = true; }

    // A key that is refused whatever it is, as while the screen is too small.
    static void refuse(std::string& echo) { echo += '\a'; }

    // Puts another line in place of the one typed, as a recalled line of
    // the interpreter's history; the cursor at its end, or at `cursor`.
    void replace_text(std::string_view text, std::string& echo);
    void replace_text(std::string_view text, std::size_t cursor, std::string& echo);

    // The line in code page 437.
    const std::string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }

  private:
    // Screen columns the first n characters take.
    int width_of(std::size_t n) const;
    static int width_of(char c);
    static std::string shown(char c);
    // Moves the terminal's cursor to the place of the n-th character.
    void move_to(std::size_t n, std::string& echo);
    // Writes the characters from n on, then `blanks` blanks, and returns to
    // the cursor.
    void redraw_from(std::size_t n, int blanks, std::string& echo);
    void write(std::string_view bytes, int columns, std::string& echo);
    bool insert(std::string_view characters, std::string& echo);
    edit_outcome finish(std::string_view typed, std::string& echo);
    // The steps of the keys that edit.
    edit_outcome walk(host::key_kind kind, std::string& echo);
    void erase(std::size_t at, std::string& echo);
    void erase_key(host::key_kind kind, std::string& echo);
    void clear(std::string& echo);
    void move_cursor(std::size_t to, std::string& echo);
    void move_key(host::key_kind kind, std::string& echo);
    void copy_template(bool all, std::string& echo);

    int start_column_;
    int width_;
    std::string previous_;
    std::string text_;
    std::size_t cursor_ = 0;
    // Where the terminal's cursor is, relative to the field's first line:
    // row 0 is that line; `pending` when a character was written in the
    // last column and the terminal has not yet wrapped.
    int row_ = 0;
    int column_ = 1;
    bool pending_ = false;
    bool below_whole_line_ = false;
};

} // namespace tovik
