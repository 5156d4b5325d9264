#include "console/console.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "host/codepage.h"

namespace tovik {

namespace {

/* ---------------------------- Console state ---------------------------- */

struct line_flags {
    bool line_open = false;
    bool continued = false;
};

// Records are assembled in, and sent from, a buffer of this size.
constexpr std::size_t output_buffer_size = 132;

// A typed line must fit the 132-byte input buffer together with the CR LF
// that DOS stores after it, so 130 characters is the longest that fits. On
// this host Enter gives a single LF, and the count is made as DOS would.
constexpr std::size_t longest_typed_line = output_buffer_size - 2;

// Of a typed line only this many bytes are kept: enough UTF-8 for more than
// 132 characters, so that an overlong line is still recognised as one.
constexpr std::size_t kept_typed_bytes = 4 * output_buffer_size;

// A text holds this many characters of a line.
constexpr auto kept_line = static_cast<std::size_t>(text_size);

constexpr char ctrl_z = '\x1a';

struct console_state {
    int input_fd = 0;
    int output_fd = 1;
    int error_fd = 2;
    // Both standard streams on the terminal: input and output share one
    // pair of flags. Otherwise each side keeps its own.
    bool shared_flags = false;
    // The input is a terminal: lines are read through its line discipline.
    bool typed_input = false;
    // The terminal speaks UTF-8 while the browser's text is code page 437.
    bool convert_input = false;
    bool convert_output = false;
    line_flags output;
    line_flags input;
};

console_state console;

line_flags& input_flags() {
    return console.shared_flags ? console.output : console.input;
}

// Redirected input is read in blocks; what is left of a block after a line
// serves the following reads.
struct stream_buffer {
    std::array<char, 4096> bytes{};
    std::size_t next = 0;
    std::size_t end = 0;
};

stream_buffer redirected;

/* ------------------------ Terminal settings ---------------------------- */

// The settings found on the terminal when a line read began. The browser
// changes them only while it reads a line, and every way out puts them back.
termios user_settings{};
int settings_fd = 0;
volatile std::sig_atomic_t settings_changed = 0;

// Safe inside a signal handler: tcsetattr is async-signal-safe.
void restore_terminal() {
    if (settings_changed != 0) {
        tcsetattr(settings_fd, TCSANOW, &user_settings);
        settings_changed = 0;
    }
}

// Line input as the DOS console gives it: echo, line editing, Enter as the
// line end and echoed as CR LF, Ctrl-C still breaking in. Ctrl-Z must
// arrive as a character (it marks the end of input), so it may not suspend
// the program. Typeahead stays: TCSANOW does not flush the input queue.
void begin_line_input() {
    if (tcgetattr(console.input_fd, &user_settings) != 0) {
        return;
    }
    termios reading = user_settings;
    reading.c_lflag |= ICANON | ECHO | ISIG;
    reading.c_iflag |= ICRNL;
    reading.c_iflag &= ~static_cast<tcflag_t>(IGNCR | INLCR);
    reading.c_oflag |= OPOST | ONLCR;
#ifdef IUTF8
    if (console.convert_input) {
        reading.c_iflag |= IUTF8;
    }
#endif
    reading.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
    reading.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
    settings_fd = console.input_fd;
    // Marked first, so that a signal arriving in between restores too.
    settings_changed = 1;
    tcsetattr(console.input_fd, TCSANOW, &reading);
}

void end_line_input() {
    restore_terminal();
}

extern "C" void restore_and_end(int signal_number) {
    restore_terminal();
    std::signal(signal_number, SIG_DFL);
    // Delivered with its default action once the handler returns, so the
    // exit status still shows the signal.
    std::raise(signal_number);
}

extern "C" void ignore_broken_pipe(int) {}

void install_handler(int signal_number, void (*handler)(int)) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    // A signal ignored by whoever started us (nohup, a background job) stays
    // ignored.
    if (current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

/* ---------------------- Writing and ending ----------------------------- */

// False, with errno set, when the descriptor refuses the bytes.
bool send_bytes(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone left the descriptor non-blocking: wait for room.
            pollfd wanted{fd, POLLOUT, 0};
            poll(&wanted, 1, -1);
            continue;
        }
        if (n == 0) {
            errno = EIO;
        }
        return false;
    }
    return true;
}

bool send_bytes(int fd, std::string_view bytes) {
    return send_bytes(fd, bytes.data(), bytes.size());
}

// Every way out: the terminal as the user had it, the open line closed.
[[noreturn]] void end_process(int status) {
    restore_terminal();
    if (console.output.line_open) {
        send_bytes(console.output_fd, "\r\n");
    }
    std::fflush(nullptr);
    _exit(status);
}

[[noreturn]] void console_failure(std::string_view what, std::string_view reason) {
    std::string message = "tovik: console ";
    message.append(what).append(" failed: ").append(reason).append("\n");
    send_bytes(console.error_fd, message);
    end_process(1);
}

bool any_upper_half(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// Writes console bytes; returns false with errno set on failure.
bool try_console_write(std::string_view bytes) {
    if (console.convert_output && any_upper_half(bytes)) {
        return send_bytes(console.output_fd, host::cp437_to_utf8(bytes));
    }
    return send_bytes(console.output_fd, bytes);
}

void console_write(std::string_view bytes) {
    if (!try_console_write(bytes)) {
        console_failure("write", std::strerror(errno));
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
    line_flags& flags = console.output;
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

// Adds one to a string of decimal digits; a carry out of the top adds a
// digit.
void increment_digits(std::string& digits) {
    for (auto k = digits.size(); k-- > 0;) {
        if (digits[k] != '9') {
            ++digits[k];
            return;
        }
        digits[k] = '0';
    }
    digits.insert(digits.begin(), '1');
}

// The value rounded half away from zero to d decimals, right-aligned in w
// columns; w asterisks when it does not fit. The leading zero of a value
// below one is always written, so -0.5 needs five columns at 2 decimals.
std::string format_fixed(double value, std::int32_t w, std::int32_t d) {
    if (w <= 0) {
        return {};
    }
    auto width = static_cast<std::size_t>(w);
    std::string stars(width, '*');
    d = std::clamp(d, 0, 40);
    if (!std::isfinite(value) || std::fabs(value) >= std::pow(10.0, std::min(w, 300))) {
        return stars;
    }
    // Far more digits than the rounding needs: the digit after the last
    // decimal then tells exactly on which side of the half the value lies.
    int precision = d + 40;
    // At most 301 digits before the point and 80 after it.
    std::array<char, 512> formatted{};
    std::snprintf(formatted.data(), formatted.size(), "%.*f", precision, std::fabs(value));
    std::string exact(formatted.data());

    auto point = exact.find('.');
    auto decimals = static_cast<std::size_t>(d);
    std::string digits = exact.substr(0, point) + exact.substr(point + 1, decimals);
    if (exact[point + 1 + decimals] >= '5') {
        increment_digits(digits);
    }
    std::string whole = digits.substr(0, digits.size() - decimals);
    std::string fraction = digits.substr(digits.size() - decimals);
    bool zero = digits.find_first_not_of('0') == std::string::npos;

    std::string shown = (value < 0 && !zero) ? "-" : "";
    shown += whole.empty() ? "0" : whole;
    shown += '.';
    shown += fraction;
    if (shown.size() > width) {
        return stars;
    }
    return std::string(width - shown.size(), ' ') + shown;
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

// One read(2) of console input that waits out interruptions and a
// descriptor left non-blocking; -1 with errno on a real failure.
ssize_t read_input(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(console.input_fd, buffer, size);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return n;
        }
        if (errno != EINTR) {
            pollfd wanted{console.input_fd, POLLIN, 0};
            poll(&wanted, 1, -1);
        }
    }
}

// Reads one line from the terminal, up to and including its line end, into
// `line` as code page 437 without the line end. Ctrl-D after some typed
// characters hands them over without a line end; the read goes on until
// Enter, or until a Ctrl-D on its own ends the line.
std::int32_t read_typed_line(std::string& line) {
    begin_line_input();
    std::string raw;
    bool delivered = false;
    int error = 0;
    std::array<char, 1024> chunk{};
    for (;;) {
        ssize_t n = read_input(chunk.data(), chunk.size());
        if (n < 0) {
            error = errno != 0 ? errno : EIO;
            break;
        }
        if (n == 0) {
            break;
        }
        delivered = true;
        std::string_view got(chunk.data(), static_cast<std::size_t>(n));
        auto end = got.find('\n');
        auto body = got.substr(0, end);
        raw.append(body.substr(0, kept_typed_bytes - std::min(raw.size(), kept_typed_bytes)));
        if (end != std::string_view::npos) {
            break;
        }
    }
    end_line_input();
    if (error != 0) {
        return error;
    }
    if (!delivered) {
        return read_end;
    }
    line = console.convert_input ? host::utf8_to_cp437(raw) : raw;
    if (line.size() > longest_typed_line) {
        // DOS hands over the first 132 bytes without a line end; the
        // character that stands third-last among them is still looked at.
        return line[longest_typed_line - 1] == ctrl_z ? read_end : read_too_long;
    }
    if (!line.empty() && line.back() == ctrl_z) {
        return read_end;
    }
    return read_ok;
}

// Reads the next line of redirected input. Of a long line only the first
// 255 bytes are kept and the rest is skipped; there is no length limit,
// since no one typed it. A last line without LF counts as a line.
std::int32_t read_stream_line(std::string& line) {
    stream_buffer& in = redirected;
    bool any = false;
    std::size_t length = 0;
    char last = 0;
    char before_last = 0;
    line.clear();
    for (;;) {
        if (in.next == in.end) {
            ssize_t n = read_input(in.bytes.data(), in.bytes.size());
            if (n < 0) {
                in.next = in.end = 0;
                return errno != 0 ? errno : EIO;
            }
            if (n == 0) {
                break;
            }
            in.next = 0;
            in.end = static_cast<std::size_t>(n);
        }
        any = true;
        std::string_view rest(in.bytes.data() + in.next, in.end - in.next);
        auto end = rest.find('\n');
        auto body = rest.substr(0, end);
        line.append(body.substr(0, kept_line - std::min(line.size(), kept_line)));
        if (body.size() >= 2) {
            before_last = body[body.size() - 2];
            last = body.back();
        } else if (body.size() == 1) {
            before_last = last;
            last = body.back();
        }
        length += body.size();
        in.next += body.size();
        if (end != std::string_view::npos) {
            ++in.next;
            break;
        }
    }
    if (!any) {
        return read_end;
    }
    // The last character before the line end, CR LF or LF.
    bool crlf = length >= 1 && last == '\r';
    char last_character = crlf ? before_last : last;
    std::size_t characters = crlf ? length - 1 : length;
    if (characters >= 1 && last_character == ctrl_z) {
        return read_end;
    }
    return read_ok;
}

std::int32_t read_console_line(fixed_text* text) {
    line_flags& flags = input_flags();
    if (flags.line_open && !flags.continued) {
        console_write("\r\n");
    }
    flags.continued = false;
    std::string line;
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
    if (status == read_too_long) {
        console_failure("read", "line too long");
    }
    console_failure("read", std::strerror(status));
}

void start(int input_fd, int output_fd, int error_fd, bool terminal) {
    restore_terminal();
    console = console_state{};
    console.input_fd = input_fd;
    console.output_fd = output_fd;
    console.error_fd = error_fd;
    console.shared_flags = terminal;
    console.typed_input = isatty(input_fd) != 0;
    bool utf8 = host::locale_is_utf8();
    console.convert_input = utf8 && console.typed_input;
    console.convert_output = utf8 && isatty(output_fd) != 0;
    redirected = stream_buffer{};
    // A reader that went away makes the write fail, reported like any
    // other failed write, instead of killing the browser unannounced. A
    // handler, unlike an ignored signal, does not pass on to children.
    install_handler(SIGPIPE, ignore_broken_pipe);
}

} // namespace

/* ----------------------------- Interface ------------------------------- */

void write_record(std::initializer_list<piece> pieces) {
    write_pieces(pieces, false);
}

void write_continued_record(std::initializer_list<piece> pieces) {
    write_pieces(pieces, true);
}

void write_message_record(std::initializer_list<message_item> items) {
    constexpr std::size_t columns = 79;
    constexpr int integer_width = 11;
    std::string line = " ";
    auto used = [&] { return line.size() - 1; };
    auto new_line = [&] {
        send_record(line, false);
        line = " ";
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
            std::string field = after_integer ? " " : "";
            field += digits.data();
            if (used() + field.size() > columns) {
                new_line();
                field = digits.data();
            }
            line += field;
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

// The final texts: a failure to write them is not reported any further, the
// process ends with the status it was going to have.
void stop_program(std::optional<std::string_view> final_text) {
    if (console.output.line_open) {
        try_console_write("\r\n");
    }
    try_console_write(final_text.value_or("Stop - Program terminated."));
    try_console_write("\r\n");
    end_process(0);
}

void stop_with_code(std::string_view code_text, std::int32_t code) {
    if (console.output.line_open) {
        try_console_write("\r\n");
    }
    std::string text = "Return code ";
    text.append(code_text).append("\r\n");
    try_console_write(text);
    end_process(((code % 256) + 256) % 256);
}

void console_start() {
    start(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
          isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0);
    if (console.typed_input) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            install_handler(signal_number, restore_and_end);
        }
    }
}

void console_start_on(int input_fd, int output_fd, int error_fd, bool terminal) {
    start(input_fd, output_fd, error_fd, terminal);
}

// The browser changes the terminal's settings only while it reads a line,
// and each read takes the settings it finds, so a child gets the user's
// settings as they stand and whatever it leaves is what the next read
// starts from.
void console_release_terminal() {
    restore_terminal();
}

void console_reclaim_terminal() {}

console_flags console_output_flags() {
    return {console.output.line_open, console.output.continued};
}

} // namespace tovik
