#include "console/console.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console_testing.h"
#include "host/console_io.h"
#include "host/line_editor.h"
#include "host/system.h"
#include "host/terminal.h"

namespace tovik {

/* ---------------------------- Console state ---------------------------- */

namespace {

// Records are assembled in, and sent from, a buffer of this size.
constexpr std::size_t output_buffer_size = 132;

// A text holds this many characters of a line.
constexpr auto kept_line = static_cast<std::size_t>(text_size);

constexpr char ctrl_z = '\x1a';

// The page needs a screen of this size; a larger one keeps it at the top.
constexpr int needed_rows = 24;
constexpr int needed_columns = 80;

// How long the rest of a key's sequence may take to follow its ESC.
constexpr int sequence_wait_ms = 50;

// Where our own output leaves the cursor's column, and the attributes, read
// from the bytes as they go out.
struct output_reader {
    enum class mode { text, escape, sequence };
    mode at = mode::text;
    std::string parameters;
    int column = 1;
    bool attributes = false;
    bool homed = false; // the last sequence was ESC [H
};

struct console_state {
    int input_fd = 0;
    int output_fd = 1;
    int error_fd = 2;
    // Both standard streams on the terminal: input and output share one
    // pair of flags. Otherwise each side keeps its own.
    bool shared_flags = false;
    // The input is a terminal, taken over by the host layer: keys are read
    // one at a time and echoed by the program.
    bool typed_input = false;
    // The output is a terminal: converted to its character set, composed in
    // `pending` and written with one call when the program next reads,
    // starts a child or ends.
    bool screen_output = false;
    console_flags output;
    console_flags input;

    std::string pending;
    // What was written since the screen was last erased, to draw it again.
    std::string screen_log;
    output_reader reader;
    // The screen is smaller than the page: output only goes to the log.
    bool too_small = false;
    // What a child wrote stands on the screen, which the log does not hold:
    // until the screen is next erased, a change of size leaves it alone.
    bool child_output_shown = false;
    // Typed bytes not yet taken: typeahead waits here for the next read.
    std::string typed;
    // Of the typed bytes still to come, after the first `echoed_after`, the
    // next `echoed_count` were typed while a child had the terminal, which
    // echoed them: they are taken without an echo of ours.
    std::size_t echoed_after = 0;
    std::size_t echoed_count = 0;
    // Typed bytes that waited unread when a child was given the terminal.
    std::size_t waiting_before_child = 0;
    // The line read before, the template of F1 and F3.
    std::string previous_line;
};

console_state console;

console_flags& input_flags() {
    return console.shared_flags ? console.output : console.input;
}

/* ---------------------- Writing and ending ----------------------------- */

// False, with errno set, when the descriptor refuses the bytes.
bool send_bytes(int fd, std::string_view bytes) {
    return host::write_all(fd, bytes);
}

int screen_columns() {
    return console.typed_input ? std::max(1, host::terminal_current_size().columns)
                               : needed_columns;
}

// One byte of text: where it leaves the cursor.
void follow_text_byte(output_reader& r, unsigned char c, int width) {
    if (c == '\r') {
        r.column = 1;
    } else if (c == '\b') {
        r.column = std::max(1, r.column - 1);
    } else if (c >= 0x20 && c != 0x7f) {
        r.column = r.column >= width ? 1 : r.column + 1;
        r.homed = false;
    }
}

// The final byte of a control sequence: cursor moves and attributes. True
// for the erase ESC [J right after ESC [H.
bool follow_sequence_end(output_reader& r, unsigned char c, int width) {
    r.at = output_reader::mode::text;
    const int count = r.parameters.empty() ? 1 : std::atoi(r.parameters.c_str());
    bool homed = false;
    bool erased = false;
    switch (c) {
    case 'H':
        r.column = 1;
        homed = r.parameters.empty();
        break;
    case 'D':
        r.column = std::max(1, r.column - count);
        break;
    case 'C':
        r.column = std::min(width, r.column + count);
        break;
    case 'J':
        erased = r.homed && r.parameters.empty();
        break;
    case 'm':
        r.attributes = !(r.parameters.empty() || r.parameters == "0");
        host::terminal_attributes_on(r.attributes);
        break;
    default:
        break;
    }
    r.homed = homed;
    return erased;
}

// Follows our own bytes: the column the cursor stands in, whether bold or
// reverse video may be on, and where the screen was last erased as a whole
// (ESC [H ESC [J, the clear screen). Returns the offset of that erase in
// `bytes`, or npos.
std::size_t follow_output(std::string_view bytes) {
    output_reader& r = console.reader;
    const int width = screen_columns();
    std::size_t erased_at = std::string_view::npos;
    std::size_t sequence_start = 0;
    std::size_t home_start = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const auto c = static_cast<unsigned char>(bytes[k]);
        switch (r.at) {
        case output_reader::mode::text:
            if (c == 0x1b) {
                r.at = output_reader::mode::escape;
                sequence_start = k;
            } else {
                follow_text_byte(r, c, width);
            }
            break;
        case output_reader::mode::escape:
            r.at = c == '[' ? output_reader::mode::sequence : output_reader::mode::text;
            r.parameters.clear();
            break;
        case output_reader::mode::sequence:
            if (c < 0x40 || c > 0x7e) {
                r.parameters += static_cast<char>(c);
                break;
            }
            if (c == 'H') {
                home_start = sequence_start;
            }
            if (follow_sequence_end(r, c, width)) {
                erased_at = home_start;
            }
            break;
        }
    }
    return erased_at;
}

[[noreturn]] void console_failure(std::string_view what, std::string_view reason);

// Writes the composed screen bytes with one call.
bool try_flush() {
    if (console.pending.empty()) {
        return true;
    }
    std::string bytes;
    bytes.swap(console.pending);
    return send_bytes(console.output_fd, bytes);
}

void flush_output() {
    if (!try_flush()) {
        console_failure("write", std::strerror(errno));
    }
}

// Called first on every way out the console takes.
int (*at_end)(int status) = nullptr;

// Run at the next read, once the screen is written.
void (*before_next_read)() = nullptr;

// Every way out: the terminal as the user had it, the open line closed.
[[noreturn]] void end_process(int status) {
    if (at_end != nullptr) {
        auto hook = at_end;
        at_end = nullptr;
        status = hook(status);
    }
    if (console.output.line_open) {
        console.pending += "\r\n";
    }
    try_flush();
    host::terminal_release();
    std::fflush(nullptr);
    host::end_now(status);
}

[[noreturn]] void console_failure(std::string_view what, std::string_view reason) {
    try_flush();
    std::string message = "tovik: console ";
    message.append(what).append(" failed: ").append(reason).append("\n");
    send_bytes(console.error_fd, message);
    end_process(1);
}

void show_size_needed();
bool size_is_too_small();

// Takes console bytes (code page 437): on a screen into the composed
// update, converted; otherwise written as they stand.
void console_write(std::string_view bytes) {
    if (!console.screen_output) {
        if (!send_bytes(console.output_fd, bytes)) {
            console_failure("write", std::strerror(errno));
        }
        return;
    }
    const std::size_t erased_at = follow_output(bytes);
    if (erased_at != std::string_view::npos) {
        console.screen_log = host::terminal_text(bytes.substr(erased_at));
        // The screen is ours again: its size is looked at as the page is
        // drawn.
        if (console.child_output_shown) {
            console.child_output_shown = false;
            if (!console.too_small && size_is_too_small()) {
                show_size_needed();
                return;
            }
        }
        // What stood before the erase is gone from the screen anyway.
        if (!console.too_small) {
            console.pending += host::terminal_text(bytes.substr(0, erased_at));
            console.pending += console.screen_log;
        }
        return;
    }
    std::string shown = host::terminal_text(bytes);
    console.screen_log += shown;
    if (!console.too_small) {
        console.pending += shown;
    }
}

// Final texts: a failure is no longer reported.
void try_console_write(std::string_view bytes) {
    if (console.screen_output) {
        console_write(bytes);
    } else {
        send_bytes(console.output_fd, bytes);
    }
}

/* --------------------------- Screen size ------------------------------- */

bool size_is_too_small() {
    const host::terminal_size size = host::terminal_current_size();
    return size.rows < needed_rows || size.columns < needed_columns;
}

// While the screen is too small nothing of the page shows: two lines say
// what is needed and how to leave. When it is large enough again, what was
// written since the last erase is written again, which leaves the page, its
// echo and the cursor as they were. (What a child wrote is not kept; its prompt comes
// back without it.)
// Keys that came while the screen was too small were typed blind: when it
// is large again, each of them still waiting is refused with the bell, so
// that none acts on an entry the user could not see.
void refuse_blind_keys() {
    console.pending.clear();
    while (host::terminal_wait(0) == host::terminal_event::input) {
        std::array<char, 1024> chunk{};
        ssize_t n = host::read_once(console.input_fd, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        console.typed.append(chunk.data(), static_cast<std::size_t>(n));
    }
    console.echoed_count = 0;
    while (!console.typed.empty()) {
        host::decoded_key got =
            host::decode_key(console.typed, host::terminal_keys(), host::terminal_is_utf8(), false);
        console.typed.erase(0, std::max<std::size_t>(got.length, 1));
        console.pending += '\a';
    }
}

// Attributes off and the screen erased, before the size message or the
// page drawn again.
constexpr std::string_view clear_page = "\x1b[0m\x1b[H\x1b[2J";

// In place of the page: the size needed, the size there is, and how to go
// on. Keys are refused meanwhile, but Ctrl-C leaves.
void show_size_needed() {
    const host::terminal_size size = host::terminal_current_size();
    console.pending.clear();
    console.pending += clear_page;
    console.pending += "tovik needs " + std::to_string(needed_columns) + "x" +
                       std::to_string(needed_rows) + ", the terminal is " +
                       std::to_string(size.columns) + "x" + std::to_string(size.rows);
    console.pending += "\r\nmake the window at least " + std::to_string(needed_columns) + "x" +
                       std::to_string(needed_rows) + ", or press Ctrl-C to leave";
    console.too_small = true;
}

void apply_size() {
    // A command's output stays as the terminal keeps it, whatever its size.
    if (!console.typed_input || !console.screen_output || console.child_output_shown) {
        return;
    }
    const bool small = size_is_too_small();
    if (!small && !console.too_small) {
        // Large enough before and after: the page stays as the terminal
        // keeps it.
        return;
    }
    if (small) {
        show_size_needed();
    } else {
        refuse_blind_keys();
        console.pending += clear_page;
        console.pending += console.screen_log;
        console.too_small = false;
    }
    flush_output();
}

// The text the quit command ends with.
constexpr std::string_view stop_text = "Stop - Program terminated.";

// Continued after a job-control stop: the shell wrote over the screen and
// may have changed the terminal's settings. The terminal is taken back and
// what the browser wrote since the screen was last erased is written again,
// which leaves the page, its echo and the cursor as they were; a child's
// output, which it cannot write again, is left as the shell left it.
void draw_again_after_stop() {
    host::terminal_take_back();
    if (console.child_output_shown) {
        return;
    }
    if (size_is_too_small()) {
        show_size_needed();
    } else {
        console.pending.clear();
        console.pending += clear_page;
        console.pending += console.screen_log;
        console.too_small = false;
    }
    flush_output();
}

// Ctrl-C ends the browser as the quit command does: attributes off, the
// screen cleared (on a screen too small for the page too), the quit
// command's text on its second line, the terminal given back. The status is
// 130, as after SIGINT, but the process ends by itself: a shell function
// that started it goes on.
[[noreturn]] void end_by_interrupt() {
    if (console.screen_output) {
        console.pending.clear();
        console.too_small = false;
        console_write(clear_page);
        console.reader.attributes = false;
        host::terminal_attributes_on(false);
    }
    // The line the clear leaves open, as after the quit command's clear.
    console.output.line_open = true;
    console.output.continued = false;
    try_console_write("\r\n");
    try_console_write(stop_text);
    try_console_write("\r\n");
    end_process(host::interrupted_status());
}

// A change of size seen since the last look.
void check_size() {
    if (console.typed_input && host::terminal_size_changed()) {
        apply_size();
    }
}

/* ------------------------------ Records -------------------------------- */

// What is written in front of a record whose first character is c, and
// stands for that character. After a continued record nothing is, and c
// is data.
std::string_view framing_for(char c, bool line_open) {
    switch (c) {
    case '+':
        return "\r";
    case '1':
        return "\r\n\f\b \r";
    case '0':
        return line_open ? "\r\n\r\n" : "\r\n";
    default:
        return line_open ? "\r\n" : "";
    }
}

void send_record(std::string_view record, bool continued) {
    if (record.empty()) {
        record = " ";
    }
    console_flags& flags = console.output;
    std::size_t first_data = 0;
    if (!flags.continued) {
        console_write(framing_for(record[0], flags.line_open));
        first_data = 1;
    }
    // Sent in pieces of the output buffer's size; the framing belongs to
    // the first piece only.
    for (std::size_t start = 0; start < record.size(); start += output_buffer_size) {
        std::size_t from = std::max(start, first_data);
        std::size_t to = std::min(start + output_buffer_size, record.size());
        if (from < to) {
            console_write(record.substr(from, to - from));
        }
    }
    flags.line_open = true;
    flags.continued = continued;
}

// The value rounded half away from zero to d decimals, right-aligned in w
// columns; w asterisks when it does not fit. The leading zero of a value
// below one is always written, so -0.5 needs five columns at 2 decimals,
// and the point always, so 2.5 at no decimals is "3.".
std::string format_fixed(double value, std::int32_t w, std::int32_t d) {
    if (w <= 0) {
        return {};
    }
    const auto width = static_cast<std::size_t>(w);
    d = std::clamp(d, 0, 40);
    if (!std::isfinite(value)) {
        return std::string(width, '*');
    }
    // printf rounds the exact binary value, an exact half to the even
    // digit. A value is exactly half-way at d decimals when 2^(d+1) times
    // it is an odd integer; the next value up then rounds away from zero.
    // Worked out on the bits, so that the browser needs no maths library
    // to start: the scaling by a power of two is exact, every double from
    // 2^53 on is even, and a positive double's next value up is its bits
    // plus one.
    double magnitude = std::fabs(value);
    const double scaled = magnitude * static_cast<double>(std::uint64_t{1} << (d + 1));
    if (scaled < 9007199254740992.0) {
        const auto whole = static_cast<std::uint64_t>(scaled);
        if (static_cast<double>(whole) == scaled && (whole & 1U) == 1U) {
            magnitude = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) + 1);
        }
    }
    const int length = std::snprintf(nullptr, 0, "%#.*f", d, magnitude);
    std::string shown(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(shown.data(), shown.size(), "%#.*f", d, magnitude);
    shown.pop_back();
    // A value that rounds to zero shows no sign.
    if (value < 0 && shown.find_first_not_of("0.") != std::string::npos) {
        shown.insert(shown.begin(), '-');
    }
    if (shown.size() > width) {
        return std::string(width, '*');
    }
    shown.insert(shown.begin(), width - shown.size(), ' ');
    return shown;
}

// A text from outside as a screen shows it: each control character a "?".
std::string shown_outside(std::string_view bytes) {
    std::string shown(bytes);
    std::replace_if(
        shown.begin(), shown.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }, '?');
    return shown;
}

void write_pieces(std::initializer_list<piece> pieces, bool continued) {
    std::string record;
    record.reserve(output_buffer_size);
    // Blanks of a skip wait until some byte follows them in the record.
    std::size_t pending_blanks = 0;
    auto add = [&](std::string_view bytes) {
        if (bytes.empty()) {
            return;
        }
        record.append(pending_blanks, ' ');
        pending_blanks = 0;
        record.append(bytes);
    };
    for (const piece& p : pieces) {
        switch (p.what) {
        case piece::kind::literal:
            add(p.bytes);
            break;
        case piece::kind::outside:
            add(console.screen_output ? shown_outside(p.bytes) : std::string(p.bytes));
            break;
        case piece::kind::skip:
            pending_blanks += static_cast<std::size_t>(std::max(p.count, 0));
            break;
        case piece::kind::fixed_point:
            add(format_fixed(p.value, p.width, p.decimals));
            break;
        case piece::kind::record_break:
            send_record(record, false);
            record.clear();
            pending_blanks = 0;
            break;
        }
    }
    send_record(record, continued);
}

/* ----------------------------- Line input ------------------------------ */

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

// Waits for more typed bytes, a change of size, or the end of the wait for
// the rest of a key's sequence (`rest_overdue` then). A status when the
// input fails or ends.
std::optional<std::int32_t> wait_for_keys(bool& rest_overdue) {
    flush_output();
    const bool partial = !console.typed.empty();
    const host::terminal_event event = host::terminal_wait(partial ? sequence_wait_ms : -1);
    if (event == host::terminal_event::interrupted) {
        end_by_interrupt();
    }
    if (event == host::terminal_event::resized) {
        apply_size();
        return std::nullopt;
    }
    if (event == host::terminal_event::continued) {
        draw_again_after_stop();
        return std::nullopt;
    }
    if (event == host::terminal_event::timeout) {
        // Nothing more came: the bytes are decided as they stand.
        rest_overdue = true;
        return std::nullopt;
    }
    std::array<char, 1024> chunk{};
    const ssize_t n = read_input(chunk.data(), chunk.size());
    if (n < 0) {
        return errno != 0 ? errno : EIO;
    }
    if (n == 0) {
        return read_end;
    }
    console.typed.append(chunk.data(), static_cast<std::size_t>(n));
    return std::nullopt;
}

// Reads one line from the terminal key by key, each key echoed as it is
// taken, into `line` as code page 437. Keys typed ahead stay for the next
// read and are echoed then.
std::int32_t read_typed_line(std::string& line) {
    line_editor editor(console.reader.column, screen_columns(), console.previous_line);
    const host::key_table& keys = host::terminal_keys();
    const bool utf8 = host::terminal_is_utf8();
    check_size();
    flush_output();
    bool rest_overdue = false;
    for (;;) {
        // Every whole key that has arrived.
        while (!console.typed.empty()) {
            const host::decoded_key got =
                host::decode_key(console.typed, keys, utf8, !rest_overdue);
            rest_overdue = false;
            if (got.length == 0) {
                break;
            }
            console.typed.erase(0, got.length);
            const edit_outcome outcome = take_key(editor, got, echoed_already(got.length));
            // The echo of Return goes out with the program's next output.
            if (outcome == edit_outcome::end_of_input) {
                return read_end;
            }
            if (outcome == edit_outcome::done) {
                return typed_line_done(editor, line);
            }
        }
        if (const auto status = wait_for_keys(rest_overdue)) {
            return *status;
        }
    }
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

void start(int input_fd, int output_fd, int error_fd, bool terminal) {
    host::terminal_release();
    console = console_state{};
    console.input_fd = input_fd;
    console.output_fd = output_fd;
    console.error_fd = error_fd;
    console.shared_flags = terminal;
    console.screen_output = host::is_terminal(output_fd);
    console.typed_input = host::terminal_start(input_fd, output_fd);
    if (console.screen_output && !console.typed_input) {
        host::terminal_use_locale();
    }
    if (console.typed_input && console.screen_output && size_is_too_small()) {
        apply_size();
    }
    // A reader that went away makes the write fail, reported like any
    // other failed write, instead of killing the browser unannounced.
    host::fail_writes_to_broken_pipes();
}

} // namespace

/* ----------------------------- Interface ------------------------------- */

void write_record(std::initializer_list<piece> pieces) {
    write_pieces(pieces, false);
}

void write_continued_record(std::initializer_list<piece> pieces) {
    write_pieces(pieces, true);
}

std::string problem_lines(std::string_view words) {
    constexpr std::size_t columns = 79;
    constexpr std::string_view indent = "  ";
    std::string lines;
    std::string_view rest = words;
    std::string_view lead = "tovik: ";
    while (true) {
        const std::size_t room = columns - lead.size();
        std::size_t take = rest.size();
        std::size_t skip = 0;
        if (rest.size() > room) {
            // A word longer than a line (a long path) is never cut: it stands
            // whole on a line of its own, to be copied as it is.
            std::size_t blank = rest.substr(0, room + 1).rfind(' ');
            if (blank == std::string_view::npos || blank == 0) {
                blank = rest.find(' ');
            }
            take = blank == std::string_view::npos ? rest.size() : blank;
            skip = take < rest.size() ? 1 : 0;
        }
        lines.append(lead).append(rest.substr(0, take)).append("\n");
        rest.remove_prefix(take + skip);
        if (rest.empty()) {
            return lines;
        }
        lead = indent;
    }
}

void report_problem(std::string_view words) {
    flush_output();
    if (console.screen_output && console.output.line_open && !console.output.continued &&
        host::is_terminal(console.error_fd)) {
        send_bytes(console.output_fd, "\r\n");
        console.output.line_open = false;
    }
    send_bytes(console.error_fd, problem_lines(words));
}

void console_at_end(int (*hook)(int status)) {
    at_end = hook;
}

void console_before_next_read(void (*task)()) {
    before_next_read = task;
}

std::int32_t console_columns() {
    return console.screen_output ? screen_columns() : needed_columns;
}

bool last_record_continued() {
    return console.output.continued;
}

void write_message_record(std::initializer_list<message_item> items) {
    constexpr std::size_t columns = 79;
    constexpr int integer_width = 11;
    // Built by appending only: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // a one-character assignment or concatenation inlined here.
    std::string line;
    line.push_back(' ');
    auto used = [&] { return line.size() - 1; };
    auto new_line = [&] {
        send_record(line, false);
        line.resize(1);
    };
    bool after_integer = false;
    for (const message_item& item : items) {
        if (const auto* text = std::get_if<std::string_view>(&item)) {
            std::string_view rest = *text;
            while (!rest.empty()) {
                if (used() == columns) {
                    new_line();
                }
                auto take = std::min(columns - used(), rest.size());
                line.append(rest.substr(0, take));
                rest.remove_prefix(take);
            }
            after_integer = false;
        } else {
            std::array<char, 16> digits{};
            std::snprintf(digits.data(), digits.size(), "%*d", integer_width,
                          static_cast<int>(std::get<std::int32_t>(item)));
            const std::string_view number = digits.data();
            const std::size_t gap = after_integer ? 1 : 0;
            if (used() + gap + number.size() > columns) {
                new_line();
            } else {
                line.append(gap, ' ');
            }
            line.append(number);
            after_integer = true;
        }
    }
    send_record(line, false);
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

namespace {

// Before a final text: bold or reverse video still on would reach the
// shell after the end, and the text starts a line of its own.
void end_the_page() {
    if (console.screen_output && console.reader.attributes) {
        try_console_write("\x1b[0m");
    }
    if (console.output.line_open) {
        try_console_write("\r\n");
    }
}

} // namespace

// The final texts: a failure to write them is not reported any further, the
// process ends with the status it was going to have.
void stop_program(std::optional<std::string_view> final_text) {
    end_the_page();
    try_console_write(final_text.value_or(stop_text));
    try_console_write("\r\n");
    end_process(0);
}

void stop_with_code(std::string_view code_text, std::int32_t code) {
    end_the_page();
    std::string text = "Return code ";
    text.append(code_text).append("\r\n");
    try_console_write(text);
    end_process(((code % 256) + 256) % 256);
}

void console_start() {
    start(host::standard_input, host::standard_output, host::standard_error,
          host::is_terminal(host::standard_input) && host::is_terminal(host::standard_output));
}

// Runs the console on the given descriptors, for the tests.
void console_start_on(int input_fd, int output_fd, int error_fd, bool terminal) {
    start(input_fd, output_fd, error_fd, terminal);
}

// A child gets the terminal in the user's settings, with everything
// composed so far on the screen; afterwards the browser takes it back and
// looks at its size again.
void console_release_terminal() {
    flush_output();
    // On a screen too small for the page the child writes behind the size
    // message, which stays until the screen is large enough.
    if (!console.too_small) {
        console.child_output_shown = true;
    }
    console.waiting_before_child = console.typed_input ? host::terminal_bytes_waiting() : 0;
    host::terminal_release();
}

// Keys typed while the child ran were echoed by the terminal in the user's
// settings: those still unread (all that wait beyond what waited before)
// are not echoed again when the browser reads them.
void console_reclaim_terminal() {
    host::terminal_reclaim();
    if (console.typed_input && host::terminal_user_echoes()) {
        const std::size_t waiting = host::terminal_bytes_waiting();
        console.echoed_after =
            console.typed.size() + std::min(waiting, console.waiting_before_child);
        console.echoed_count = waiting - std::min(waiting, console.waiting_before_child);
    }
    // The size may have changed either way while the child ran.
    apply_size();
}

// The tests' view of the output side.
console_flags console_output_flags() {
    return console.output;
}

} // namespace tovik
