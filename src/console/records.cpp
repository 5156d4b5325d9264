// Output and its framing: records composed from pieces, framed by their
// first character and sent in pieces of the output buffer; message records
// and the messages of the error output; and every end of the program the
// console takes.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/console_detail.h"
#include "host/console_io.h"
#include "host/system.h"
#include "host/terminal.h"

namespace tovik::console_detail {

namespace {

// Records are assembled in, and sent from, a buffer of this size.
constexpr std::size_t output_buffer_size = 132;

/* ---------------------- Writing and ending ----------------------------- */

// Writes the composed screen bytes with one call.
bool try_flush() {
    if (console.pending.empty()) {
        return true;
    }
    std::string bytes;
    bytes.swap(console.pending);
    return send_bytes(console.output_fd, bytes);
}

// Called first on every way out the console takes.
int (*at_end)(int status) = nullptr;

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

// Final texts: a failure is no longer reported.
void try_console_write(std::string_view bytes) {
    if (console.screen_output) {
        console_write(bytes);
    } else {
        send_bytes(console.output_fd, bytes);
    }
}

// The text the quit command ends with.
constexpr std::string_view stop_text = "Stop - Program terminated.";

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

/* ------------------ Writes, failures and Ctrl-C, shared ---------------- */

// False, with errno set, when the descriptor refuses the bytes.
bool send_bytes(int fd, std::string_view bytes) {
    return host::write_all(fd, bytes);
}

void flush_output() {
    if (!try_flush()) {
        console_failure("write", std::strerror(errno));
    }
}

[[noreturn]] void console_failure(std::string_view what, std::string_view reason) {
    try_flush();
    std::string message = "tovik: console ";
    message.append(what).append(" failed: ").append(reason).append("\n");
    send_bytes(console.error_fd, message);
    end_process(1);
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

} // namespace tovik::console_detail

/* ----------------------------- Interface ------------------------------- */

namespace tovik {

using namespace console_detail;

void write_record(std::initializer_list<piece> pieces) {
    write_pieces(pieces, false);
}

void write_continued_record(std::initializer_list<piece> pieces) {
    write_pieces(pieces, true);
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

} // namespace tovik
