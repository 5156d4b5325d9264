// Line input: one typed line into a blank-padded text, read from the
// terminal key by key and echoed as it is read, or from redirected input
// up to its line end and no further.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/console_detail.h"
#include "dos/line_editor.h"
#include "host/console_io.h"
#include "host/keys.h"
#include "host/terminal.h"

namespace tovik {

using namespace console_detail;

namespace {

// A text holds this many characters of a line.
constexpr auto kept_line = static_cast<std::size_t>(text_size);

constexpr char ctrl_z = '\x1a';

console_flags& input_flags() {
    return console.shared_flags ? console.output : console.input;
}

// Run at the next read, once the screen is written.
void (*before_next_read)() = nullptr;

// One read of console input that waits out interruptions and a
// descriptor left non-blocking; -1 with errno on a real failure.
ssize_t read_input(char* buffer, std::size_t size) {
    // Ctrl-C also empties the terminal's input: the read that the keys
    // before it announced would wait for ever.
    const ssize_t n =
        host::read_waiting(console.input_fd, buffer, size, host::terminal_interrupted);
    if (n < 0 && errno == EINTR) {
        end_by_interrupt();
    }
    return n;
}

// Whether the key of `length` bytes at the front of the typed bytes was
// echoed by the terminal already; the count moves past it.
bool echoed_already(std::size_t length) {
    const bool echoed = console.echoed_count > 0 && console.echoed_after == 0;
    const std::size_t before = std::min(length, console.echoed_after);
    console.echoed_after -= before;
    console.echoed_count -= std::min(length - before, console.echoed_count);
    return echoed;
}

// Applies one typed key to the line and echoes it.
edit_outcome take_key(line_editor& editor, const host::decoded_key& got, bool echoed) {
    std::string echo;
    if (console.too_small) {
        // Typed blind: none of it may act on an entry later.
        line_editor::refuse(echo);
        console.pending += echo;
        return edit_outcome::editing;
    }
    const int character = got.value.kind == host::key_kind::character
                              ? host::terminal_character(got.value.bytes)
                              : -1;
    const edit_outcome outcome = editor.apply(got.value, character, echo);
    if (echoed) {
        // Shown once already, where it was typed.
        return outcome;
    }
    if (console.screen_output) {
        console_write(echo);
    } else {
        // The output goes elsewhere: the echo belongs on the terminal the
        // keys come from, not among the output.
        send_bytes(console.input_fd, host::terminal_text(echo));
    }
    return outcome;
}

// The line as Return left it; it becomes the template unless empty, so that
// Return alone walks on with the last line that held something.
std::int32_t typed_line_done(const line_editor& editor, std::string& line) {
    line = editor.text();
    if (!line.empty()) {
        console.previous_line = line;
    }
    if (!line.empty() && line.back() == ctrl_z) {
        return read_end;
    }
    return read_ok;
}

// The browser's source of typed bytes: the screen is written before each
// wait, a change of size or a return from a stop is shown at once, and
// Ctrl-C ends the program. Of a failed or ended input, `status` keeps why.
host::key_wait wait_for_keys(std::string& typed, int timeout_ms, std::int32_t& status) {
    flush_output();
    const host::terminal_event event = host::terminal_wait(timeout_ms);
    if (event == host::terminal_event::interrupted) {
        end_by_interrupt();
    }
    if (event == host::terminal_event::resized) {
        apply_size();
        return host::key_wait::again;
    }
    if (event == host::terminal_event::continued) {
        draw_again_after_stop();
        return host::key_wait::again;
    }
    if (event == host::terminal_event::timeout) {
        return host::key_wait::timed_out;
    }
    std::array<char, 1024> chunk{};
    const ssize_t n = read_input(chunk.data(), chunk.size());
    if (n <= 0) {
        status = n == 0 ? read_end : errno != 0 ? errno : EIO;
        return host::key_wait::ended;
    }
    typed.append(chunk.data(), static_cast<std::size_t>(n));
    return host::key_wait::more;
}

// Reads one line from the terminal key by key, each key echoed as it is
// taken, into `line` as code page 437. Keys typed ahead stay for the next
// read and are echoed then.
std::int32_t read_typed_line(std::string& line) {
    line_editor editor(console.reader.column, screen_columns(), console.previous_line);
    std::int32_t status = read_ok;
    host::key_reader reader(console.typed, host::terminal_keys(), host::terminal_is_utf8(),
                            [&status](std::string& typed, int timeout_ms) {
                                return wait_for_keys(typed, timeout_ms, status);
                            });
    check_size();
    flush_output();
    while (const std::optional<host::decoded_key> got = reader.next_decoded()) {
        const edit_outcome outcome = take_key(editor, *got, echoed_already(got->length));
        // The echo of Return goes out with the program's next output.
        if (outcome == edit_outcome::end_of_input) {
            return read_end;
        }
        if (outcome == edit_outcome::done) {
            return typed_line_done(editor, line);
        }
    }
    return status;
}

// The end of a redirected line's body as it comes in pieces: whether its
// last character before the line end (CR LF or LF) is Ctrl-Z.
class line_tail {
  public:
    void add(std::string_view body) {
        if (body.size() >= 2) {
            before_last_ = body[body.size() - 2];
            last_ = body.back();
        } else if (body.size() == 1) {
            before_last_ = last_;
            last_ = body.back();
        }
        length_ += body.size();
    }
    bool ends_in_ctrl_z() const {
        const bool crlf = length_ >= 1 && last_ == '\r';
        const char last_character = crlf ? before_last_ : last_;
        const std::size_t characters = crlf ? length_ - 1 : length_;
        return characters >= 1 && last_character == ctrl_z;
    }

  private:
    std::size_t length_ = 0;
    char last_ = 0;
    char before_last_ = 0;
};

// Reads the next line of redirected input, and nothing after it, so that a
// program started afterwards reads the lines that follow. A file is read in
// blocks and the position put back after the line; anything else is read a
// byte at a time. Of a long line only the first 255 bytes are kept and the
// rest is skipped; there is no length limit, since no one typed it. A last
// line without LF counts as a line.
std::int32_t read_stream_line(std::string& line) {
    const bool seekable = host::is_seekable(console.input_fd);
    std::array<char, 4096> block{};
    const std::size_t block_size = seekable ? block.size() : 1;
    bool any = false;
    line_tail tail;
    line.clear();
    for (;;) {
        const ssize_t n = read_input(block.data(), block_size);
        if (n < 0) {
            return errno != 0 ? errno : EIO;
        }
        if (n == 0) {
            break;
        }
        any = true;
        std::string_view rest(block.data(), static_cast<std::size_t>(n));
        const auto end = rest.find('\n');
        const auto body = rest.substr(0, end);
        line.append(body.substr(0, kept_line - std::min(line.size(), kept_line)));
        tail.add(body);
        if (end != std::string_view::npos) {
            const std::size_t after = rest.size() - end - 1;
            if (after > 0) {
                host::put_back(console.input_fd, after);
            }
            break;
        }
    }
    if (!any) {
        return read_end;
    }
    return tail.ends_in_ctrl_z() ? read_end : read_ok;
}

std::int32_t read_console_line(fixed_text* text) {
    console_flags& flags = input_flags();
    if (flags.line_open && !flags.continued) {
        console_write("\r\n");
    }
    flags.continued = false;
    std::string line;
    flush_output();
    if (before_next_read != nullptr) {
        auto task = before_next_read;
        before_next_read = nullptr;
        task();
    }
    std::int32_t status = console.typed_input ? read_typed_line(line) : read_stream_line(line);
    if (status != read_ok) {
        return status;
    }
    if (text != nullptr) {
        std::string_view typed = line;
        typed = typed.substr(0, std::min(typed.find_first_of("\r\n"), kept_line));
        text->assign(typed);
    }
    flags.line_open = false;
    return read_ok;
}

[[noreturn]] void read_failure(std::int32_t status) {
    if (status == read_end) {
        console_failure("read", "end of input");
    }
    console_failure("read", std::strerror(status));
}

} // namespace

void console_before_next_read(void (*task)()) {
    before_next_read = task;
}

std::int32_t read_line(fixed_text& line) {
    return read_console_line(&line);
}

std::int32_t wait_for_return(bool status_wanted) {
    std::int32_t status = read_console_line(nullptr);
    if (status != read_ok && !status_wanted) {
        read_failure(status);
    }
    return status;
}

} // namespace tovik
