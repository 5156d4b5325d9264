// Console records and line input. Everything the browser shows goes through
// here as records whose first character is carriage control; every line the
// user types is read here, key by key and echoed as it is read, into a
// blank-padded text. On a terminal the screen is composed and written with
// one call when the browser next reads, starts a child or ends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "state/fixed_text.h"

namespace tovik {

// One piece of a record.
struct piece {
    enum class kind { literal, outside, skip, fixed_point, record_break };
    kind what = kind::literal;
    std::string_view bytes;    // literal (texts and character ranges too)
    std::int32_t count = 0;    // skip: number of blanks
    double value = 0.0;        // fixed point
    std::int32_t width = 0;    // fixed point w
    std::int32_t decimals = 0; // fixed point d
};

// Literal bytes.
inline piece lit(std::string_view bytes) {
    return {piece::kind::literal, bytes, 0, 0.0, 0, 0};
}
// A whole text: all 255 characters, trailing blanks included.
inline piece text(const fixed_text& t) {
    return lit(t.all());
}
// Characters a to b of a text.
inline piece text_part(const fixed_text& t, std::int32_t a, std::int32_t b) {
    return lit(t.range(a, b));
}
// Characters a to b of a text that came from outside the program (a name, a
// directory): on a screen a control character in it is shown as "?", so
// that no name can steer the terminal; redirected output keeps its bytes.
inline piece outside_text(const fixed_text& t, std::int32_t a, std::int32_t b) {
    return {piece::kind::outside, t.range(a, b), 0, 0.0, 0, 0};
}
// n blanks, only when more bytes follow in the same record.
inline piece skip(std::int32_t n) {
    return {piece::kind::skip, {}, n, 0.0, 0, 0};
}
// A real value rounded to d decimals, right-aligned in w columns.
inline piece fixed(double value, std::int32_t w, std::int32_t d) {
    return {piece::kind::fixed_point, {}, 0, value, w, d};
}
// Ends the record; the following pieces form a new one.
inline piece record_break() {
    return {piece::kind::record_break, {}, 0, 0.0, 0, 0};
}

void write_record(std::initializer_list<piece> pieces);
void write_continued_record(std::initializer_list<piece> pieces);
// The columns at which the screen wraps a line: the terminal's, 80 when the
// output is not a terminal.
std::int32_t console_columns();

// Whether the last record written was a continued one: the next record's
// first character is then data, not carriage control.
bool last_record_continued();

// One item of a message record: a text, or an integer right-aligned in 11
// columns.
using message_item = std::variant<std::string_view, std::int32_t>;
void write_message_record(std::initializer_list<message_item> items);

// Status of a console read: 0 a line, -1 end of input, positive an error
// (the host's error number). A typed line never overflows: keys past the
// 130th are refused as they come.
inline constexpr std::int32_t read_ok = 0;
inline constexpr std::int32_t read_end = -1;

std::int32_t read_line(fixed_text& line);
std::int32_t wait_for_return(bool status_wanted);

// A message of the browser for the error output: "tovik: " and the words,
// in lines of at most 79 columns, broken at blanks; each line after the
// first is indented by two blanks. A word longer than a line stands whole on
// a line of its own.
std::string problem_lines(std::string_view words);

// Writes problem_lines(words) on the error output. When that is the screen's
// terminal, the screen's open line is ended first, so that the message
// starts a line of its own and the next record does not end it again.
void report_problem(std::string_view words);

// Work that can wait while the user reads the screen: run once, at the next
// read of a line, after what was composed has gone to the screen and before
// the read waits for a key.
void console_before_next_read(void (*task)());

// Ctrl-C at any read ends the browser with status 130, the screen cleared
// as the quit command leaves it.

// A function run first on every end of the program the console takes (quit,
// end of input, Ctrl-C, the fatal errors), before the terminal is given back.
// It is given the exit status and returns the one to end with.
void console_at_end(int (*hook)(int status));

[[noreturn]] void stop_program(std::optional<std::string_view> final_text = std::nullopt);
[[noreturn]] void stop_with_code(std::string_view code_text, std::int32_t code);

// Sets the console up on the three standard streams: the terminal when both
// standard input and output are one, redirected otherwise. Installs the
// restore of the terminal settings on every way out.
void console_start();

// The terminal is handed to a child in the settings the user had, with the
// screen written so far, and taken back afterwards. Only the flush when the
// console is redirected.
void console_release_terminal();
void console_reclaim_terminal();

} // namespace tovik
