#include "interpreter/console.h"

#include <cerrno>

#include "dos/codepage.h"
#include "host/console_io.h"
#include "host/system.h"
#include "host/terminal.h"
#include "interpreter/console_detail.h"
#include "interpreter/pager.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

// ---------------------------------------------------------------------------
// The terminal below the output
// ---------------------------------------------------------------------------

bool write_until_break(int fd, std::string_view data) {
    return host::write_all(fd, data, break_requested, host::stop_check::after_interruption);
}

namespace {

// Whether the terminal showed the last Ctrl-C as "^C" itself: it echoes
// control keys so in line mode with echo on.
bool terminal_showed_break() {
    if (break_came_unechoed()) {
        return false;
    }
    std::optional<bool> shown = host::terminal_echoes_interrupt(host::standard_input);
    if (!shown) {
        shown = host::terminal_echoes_interrupt(host::standard_output);
    }
    return shown.value_or(false);
}

} // namespace

void write_break_line() {
    if (!take_break_display()) {
        return;
    }
    const bool caret = host::is_terminal(host::standard_output) && !terminal_showed_break();
    write_until_break(host::standard_output, caret ? "^C\r\n" : "\r\n");
}

host::terminal_size window_size() {
    host::terminal_size size =
        host::window_size_of(host::standard_output).value_or(host::terminal_size{0, 0});
    if (size.rows < 2) {
        size.rows = 24;
    }
    if (size.columns < 1) {
        size.columns = 80;
    }
    return size;
}

// ---------------------------------------------------------------------------
// Output streams
// ---------------------------------------------------------------------------

namespace {

struct output_stream {
    int fd;
    bool terminal = false; // its text is then in the terminal's character set
    bool failed = false;
    // Stays 0 when Ctrl-C was what stopped the output, so `failed` with a 0 here means a break and
    // not a device error.
    int failure = 0; // errno of the write that failed
    std::string buffer;
    // Since open_output(): bytes that went out, and those up to and with
    // the last line end among them.
    long long written = 0;
    long long through_line_end = 0;
};

// Writes to a stream, counting what went out so that a failed write can be
// cut back to a whole line.
// On a terminal Ctrl-C stops the write at once, even after part of it
// went out, and what a command would write after it never goes out: more
// text would scroll the terminal's "^C" off the screen. A file or a pipe
// still gets what was written before the Ctrl-C.
bool write_counted(output_stream& stream, std::string_view data) {
    std::size_t count = 0;
    const auto when = stream.terminal ? host::stop_check::before_each_write
                                      : host::stop_check::after_interruption;
    const bool whole = host::write_all(stream.fd, data, break_requested, when, &count);
    std::string_view sent = data.substr(0, count);
    if (std::size_t end = sent.rfind('\n'); end != std::string_view::npos) {
        stream.through_line_end = stream.written + static_cast<long long>(end) + 1;
    }
    stream.written += static_cast<long long>(count);
    return whole;
}

// A threshold and not a limit: it is compared after a text has been added, so a buffer can grow
// past 64 KiB before it is written.
constexpr std::size_t flush_size = 64 * 1024;

output_stream standard_output{host::standard_output, false, false, 0, {}, 0, 0};
output_stream error_output{host::standard_error, false, false, 0, {}, 0, 0};
// Used by flush() for standard output alone; error messages are never held up by a page prompt.
pager screen_pager;

// The terminal's character set, learnt from the locale once something goes
// to a terminal: a command whose output is redirected never loads it.
bool utf8_terminal() {
    static const bool utf8 = [] {
        host::terminal_use_locale();
        return host::terminal_is_utf8();
    }();
    return utf8;
}

// Sends the collected text and empties the buffer whatever happens. After a failure nothing more
// is tried, so a command that goes on writing neither repeats the error nor piles up memory.
void flush(output_stream& stream) {
    if (stream.buffer.empty()) {
        return;
    }
    if (!stream.failed) {
        // The address is compared because both streams come through here and the pager belongs to
        // one of them. Text that takes the pager's way is not added to the stream's byte totals.
        bool written = &stream == &standard_output && screen_pager.on
                           ? screen_pager.write(stream.buffer)
                           : write_counted(stream, stream.buffer);
        if (!written) {
            // Ctrl-C, at the pager or in a write, stops the output; it is
            // no failure of the disk or device written to.
            stream.failed = true;
            stream.failure = break_requested() ? 0 : errno;
        }
    }
    stream.buffer.clear();
}

// Every byte bound for a stream passes here. A terminal gets code page 437
// in its own character set, as the browser's page does, so that no byte of a
// name or a text can be a control sequence there (0x9B is ESC [ on an 8-bit
// terminal); a file or a pipe gets code page 437 as DOS writes it.
void append_text(output_stream& stream, std::string_view dos_text) {
    if (stream.terminal) {
        utf8_terminal();
        stream.buffer += host::terminal_console_text(dos_text);
    } else {
        stream.buffer += dos_text;
    }
    // A terminal shows each line as it is written, as DOS's console does:
    // "Deleting tree..." must stand before the work, not after it.
    if (stream.buffer.size() >= flush_size ||
        (stream.terminal && dos_text.find('\n') != std::string_view::npos)) {
        flush(stream);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Output function
// ---------------------------------------------------------------------------

void open_output(bool streams_replaced) {
    flush_output();
    for (output_stream* stream : {&standard_output, &error_output}) {
        if (streams_replaced) {
            stream->terminal = host::is_terminal(stream->fd);
        }
        stream->failed = false;
        stream->failure = 0;
        stream->written = 0;
        stream->through_line_end = 0;
    }
    screen_pager = pager{};
}

void put(std::string_view dos_text) {
    append_text(standard_output, dos_text);
}

void put_line(std::string_view dos_text) {
    output_stream& stream = standard_output;
    // Both branches put the same bytes into the buffer when the output is no terminal, since
    // append_text() converts nothing then. The shorter way saves the second test of the terminal
    // and of the buffer's size.
    if (stream.terminal) {
        append_text(stream, dos_text);
        append_text(stream, "\r\n");
        return;
    }
    // Redirected, as the browser's listing: the line and its end at once.
    stream.buffer.append(dos_text).append("\r\n");
    if (stream.buffer.size() >= flush_size) {
        flush(stream);
    }
}

void put_bytes(std::string_view bytes) {
    append_text(standard_output, bytes);
}

void put_control(std::string_view sequence) {
    standard_output.buffer += sequence;
    if (standard_output.buffer.size() >= flush_size) {
        flush(standard_output);
    }
}

void put_message(message m, std::string_view first, std::string_view second) {
    put_line(message_text(m, first, second));
}

// Writes a message to standard error, where it can still be seen when standard output is
// redirected. It goes out at once, and a failed standard output does not hold it back because each
// stream has its own flag.
void report(message m, std::string_view first, std::string_view second) {
    // Keep the order in which the lines were meant to appear.
    flush(standard_output);
    append_text(error_output, message_text(m, first, second));
    append_text(error_output, "\r\n");
    flush(error_output);
}

void flush_output() {
    flush(standard_output);
    flush(error_output);
}

void show_break() {
    flush_output();
    write_break_line();
}

// Meant to be asked between pieces of work. A failed write shows here after the flush that met it,
// so up to a buffer of text may have been added since; Ctrl-C shows without any flush.
bool output_stopped() {
    return standard_output.failed || break_requested();
}

// Flushes first, so that the answer covers the text still waiting in the buffer. 0 means that all
// was written or that Ctrl-C stopped it; output_stopped() tells these two apart.
int output_failure() {
    flush(standard_output);
    return standard_output.failed ? standard_output.failure : 0;
}

// Counts from the last open_output(), not from the start of a file that is being appended to. Text
// still in the buffer is not included, so flush before relying on it.
long long output_whole_lines() {
    return standard_output.through_line_end;
}

void page_continues_in(std::string_view dos_directory) {
    if (!screen_pager.on) {
        return;
    }
    // What is written before belongs to the directory before.
    flush(standard_output);
    std::string line = message_text(message::dir_continuing, dos_directory);
    screen_pager.continued.clear();
    for (char c : line) {
        if (screen_pager.utf8) {
            host::append_utf8(screen_pager.continued,
                              host::cp437_to_unicode(static_cast<unsigned char>(c)));
        } else {
            screen_pager.continued += c;
        }
    }
}

void set_paging(bool on, message prompt) {
    flush(standard_output);
    screen_pager = pager{};
    screen_pager.prompt = prompt;
    // Without a terminal to read keys from there is nobody to wait for.
    if (on && standard_output.terminal && host::open_controlling_terminal().get() >= 0) {
        const host::terminal_size size = window_size();
        screen_pager.on = true;
        screen_pager.utf8 = utf8_terminal();
        screen_pager.rows = size.rows;
        screen_pager.columns = size.columns;
    }
}

bool output_is_terminal() {
    return standard_output.terminal;
}

int terminal_columns() {
    return standard_output.terminal ? window_size().columns : 80;
}

} // namespace tovik::interpreter
