#include "interpreter/prompt_input.h"

#include <algorithm>
#include <vector>

#include "dos/line_editor.h"
#include "host/console_io.h"
#include "host/keys.h"
#include "host/system.h"
#include "host/terminal.h"
#include "interpreter/console.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

constexpr std::size_t history_lines = 100;

struct history {
    std::vector<std::string> lines; // oldest first
    std::string previous;           // the template of F1 and F3
};

history& typed_lines() {
    static history h;
    return h;
}

// The terminal's keys and keypad, learnt once.
const host::terminal_keypad& keys() {
    static const host::terminal_keypad known = [] {
        host::terminal_use_locale();
        return host::keypad_of(host::standard_input);
    }();
    return known;
}

// Keys one at a time and unechoed while the line is read; Ctrl-C still
// breaks in. The user's settings come back afterwards, and through the
// signal handlers if the interpreter ends meanwhile.
class keys_one_at_a_time {
  public:
    keys_one_at_a_time() {
        if (!mode_.changed()) {
            return;
        }
        keypad_on_ = true;
        host::keypad_on_until_end(echo_fd(), host::terminal_text(keys().off));
        echo(keys().on);
    }
    keys_one_at_a_time(const keys_one_at_a_time&) = delete;
    keys_one_at_a_time& operator=(const keys_one_at_a_time&) = delete;
    ~keys_one_at_a_time() {
        if (mode_.changed()) {
            // What came in unechoed for the next reader; the mode goes back
            // after this.
            if (const std::size_t pending = host::bytes_waiting(host::standard_input);
                pending > 0) {
                note_typed_ahead(pending);
            }
            echo(keypad_off());
        }
    }

    // The keypad's normal mode, once: it goes out ahead of the echo of
    // Return, so that the line's end and the command's output follow
    // each other as they would without it.
    std::string keypad_off() {
        std::string off = keypad_on_ ? keys().off : std::string();
        if (keypad_on_) {
            host::keypad_off_at_end_no_longer();
        }
        keypad_on_ = false;
        return off;
    }

    // The echo goes to the terminal the keys come from, even when standard
    // output goes elsewhere.
    static int echo_fd() {
        return host::is_terminal(host::standard_output) ? host::standard_output
                                                        : host::standard_input;
    }
    static void echo(std::string_view cp437) {
        host::write_all(echo_fd(), host::terminal_text(cp437));
    }

  private:
    host::scoped_terminal_mode mode_{host::standard_input, host::terminal_mode::prompt_keys};
    bool keypad_on_ = false;
};

// The column (1-based) where typing starts behind the prompt, on a screen
// `width` columns wide: a prompt longer than a row wraps, and one that
// fills its last row whole leaves the terminal to wrap at the first
// character typed, to column 1 of the row below.
int column_after(std::string_view prompt, int width) {
    std::size_t line_start = prompt.find_last_of("\r\n");
    std::string_view last =
        line_start == std::string_view::npos ? prompt : prompt.substr(line_start + 1);
    return static_cast<int>(last.size()) % std::max(1, width) + 1;
}

class prompt_line {
  public:
    prompt_line(std::string_view prompt, keys_one_at_a_time& mode)
        : mode_(mode), prompt_(prompt), editor_(column_after(prompt, terminal_columns()),
                                                terminal_columns(), typed_lines().previous),
          recalled_(typed_lines().lines.size()) {
        editor_.end_below_whole_line();
    }

    // One key; true when the line is done (or ended, `ended` then set).
    bool take(const host::key& key, bool& ended) {
        std::string echo;
        const auto& lines = typed_lines().lines;
        bool done = false;
        switch (key.kind) {
        case host::key_kind::up:
        case host::key_kind::page_up:
            if (lines.empty()) {
                echo += '\a';
            } else {
                recalled_ =
                    key.kind == host::key_kind::page_up || recalled_ == 0 ? 0 : recalled_ - 1;
                editor_.replace_text(lines[recalled_], echo);
            }
            break;
        case host::key_kind::down:
        case host::key_kind::page_down:
            if (lines.empty()) {
                echo += '\a';
            } else if (key.kind == host::key_kind::page_down) {
                recalled_ = lines.size() - 1;
                editor_.replace_text(lines[recalled_], echo);
            } else if (recalled_ + 1 < lines.size()) {
                editor_.replace_text(lines[++recalled_], echo);
            } else {
                recalled_ = lines.size();
                editor_.replace_text("", echo);
            }
            break;
        case host::key_kind::f7:
            list(echo);
            break;
        case host::key_kind::f8:
            find_by_start(echo);
            break;
        default: {
            int character =
                key.kind == host::key_kind::character ? host::terminal_character(key.bytes) : -1;
            edit_outcome outcome = editor_.apply(key, character, echo);
            ended = outcome == edit_outcome::end_of_input;
            done = outcome != edit_outcome::editing;
            break;
        }
        }
        if (done) {
            echo.insert(0, mode_.keypad_off());
        }
        keys_one_at_a_time::echo(echo);
        return done;
    }

    const std::string& text() const { return editor_.text(); }

    // At Ctrl-C: the cursor after the whole line, where "^C" follows it.
    void leave_at_end() {
        std::string echo;
        const std::string typed = editor_.text();
        editor_.replace_text(typed, echo);
        keys_one_at_a_time::echo(echo);
    }

  private:
    // F7: the lines so far, numbered, then the prompt and the line again.
    void list(std::string& echo) {
        const auto& lines = typed_lines().lines;
        if (lines.empty()) {
            echo += '\a';
            return;
        }
        std::string text = editor_.text();
        echo += "\r\n";
        for (std::size_t k = 0; k < lines.size(); ++k) {
            echo += std::to_string(k + 1) + ": " + lines[k] + "\r\n";
        }
        echo += prompt_;
        editor_ = line_editor(column_after(prompt_, terminal_columns()), terminal_columns(),
                              typed_lines().previous);
        editor_.end_below_whole_line();
        editor_.replace_text(text, echo);
    }

    // F8: the last line before the one recalled that starts with what
    // stands before the cursor, going round to the newest; the cursor stays,
    // so that F8 again finds the one before.
    void find_by_start(std::string& echo) {
        const auto& lines = typed_lines().lines;
        std::string start = editor_.text().substr(0, editor_.cursor());
        for (std::size_t step = 1; step <= lines.size(); ++step) {
            std::size_t k = (recalled_ + lines.size() * 2 - step) % lines.size();
            if (lines[k].compare(0, start.size(), start) == 0) {
                recalled_ = k;
                editor_.replace_text(lines[k], start.size(), echo);
                return;
            }
        }
        echo += '\a';
    }

    keys_one_at_a_time& mode_;
    std::string prompt_;
    line_editor editor_;
    std::size_t recalled_; // the history line shown; lines.size() for none
};

} // namespace

std::optional<std::string> read_prompt_line(std::string_view prompt) {
    flush_output();
    const host::terminal_keypad& known = keys();
    keys_one_at_a_time mode;
    put(prompt);
    flush_output();
    prompt_line line(prompt, mode);
    host::key_reader reader(host::standard_input, known.keys, host::terminal_is_utf8(),
                            break_requested);
    while (const std::optional<host::key> key = reader.next()) {
        bool ended = false;
        if (!line.take(*key, ended)) {
            continue;
        }
        if (ended) {
            return std::nullopt;
        }
        history& h = typed_lines();
        const std::string& text = line.text();
        if (!text.empty()) {
            h.previous = text;
            if (h.lines.empty() || h.lines.back() != text) {
                h.lines.push_back(text);
                if (h.lines.size() > history_lines) {
                    h.lines.erase(h.lines.begin());
                }
            }
        }
        return text;
    }
    if (break_requested()) {
        line.leave_at_end();
    }
    return std::nullopt;
}

} // namespace tovik::interpreter
