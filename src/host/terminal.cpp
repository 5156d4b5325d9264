#include "host/terminal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <optional>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "dos/codepage.h"
#include "host/console_io.h"
#include "host/locale.h"
#include "host/system.h"

namespace tovik::host {

namespace {

/* ------------------------- Character set ------------------------------- */

// How each byte of code page 437 is shown, and which code page 437 byte each
// typed byte of a single-byte charset stands for.
struct charset_tables {
    bool utf8 = true;
    std::array<std::string, 256> shown;
    std::array<int, 256> typed{};
    // The characters DOS's screen draws for the control bytes 0-31 and 127.
    std::array<std::string, 33> drawn;
};

bool is_utf8_name(std::string_view name) {
    return strcasecmp(std::string(name).c_str(), "UTF-8") == 0 ||
           strcasecmp(std::string(name).c_str(), "UTF8") == 0;
}

// One conversion through iconv; nullopt when it fails.
std::optional<std::string> convert(std::string_view from, std::string_view to,
                                   std::string_view bytes) {
    iconv_t cd = iconv_open(std::string(to).c_str(), std::string(from).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string in(bytes);
    std::array<char, 64> out{};
    char* in_ptr = in.data();
    std::size_t in_left = in.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    std::size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || in_left != 0) {
        return std::nullopt;
    }
    return std::string(out.data(), out.size() - out_left);
}

// A byte sequence that shows one character in one column on an 8-bit
// terminal: no control character, C0 or C1.
bool one_plain_character(const std::string& bytes) {
    if (bytes.size() != 1) {
        return false;
    }
    auto b = static_cast<unsigned char>(bytes[0]);
    return (b >= 0x20 && b < 0x7f) || b >= 0xa0;
}

// What stands in for a character the charset lacks: something of the same
// look where there is one, else "?".
char substitute_for(char32_t c) {
    if (c >= 0x2580 && c <= 0x259f) {
        return '#'; // blocks and shades
    }
    if (c >= 0x2500 && c <= 0x257f) {
        return '+'; // box drawing
    }
    return '?';
}

// A character in the charset: itself, else its transliteration, else our
// substitute.
std::string character_in(std::string_view charset, bool utf8_charset, char32_t c) {
    std::string utf8;
    append_utf8(utf8, c);
    if (utf8_charset) {
        return utf8;
    }
    auto exact = convert("UTF-8", charset, utf8);
    if (exact && one_plain_character(*exact)) {
        return *exact;
    }
    auto near = convert("UTF-8", std::string(charset) + "//TRANSLIT", utf8);
    // glibc transliterates what it cannot by "?": ours is better.
    return near && one_plain_character(*near) && *near != "?" ? *near
                                                              : std::string(1, substitute_for(c));
}

charset_tables tables_for(std::string_view charset) {
    charset_tables t;
    t.utf8 = is_utf8_name(charset);
    for (int b = 0; b < 0x20; ++b) {
        t.drawn[static_cast<std::size_t>(b)] =
            b == 0 ? std::string(" ")
                   : character_in(charset, t.utf8, cp437_glyph(static_cast<unsigned char>(b)));
    }
    t.drawn[32] = character_in(charset, t.utf8, cp437_glyph(0x7F));
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<unsigned char>(b);
        if (b < 0x80) {
            t.shown[byte] = std::string(1, static_cast<char>(b));
            t.typed[byte] = b;
            continue;
        }
        t.shown[byte] = character_in(charset, t.utf8, cp437_to_unicode(byte));
        if (t.utf8) {
            // A byte of its own is no UTF-8 character.
            t.typed[byte] = -1;
            continue;
        }
        // The typed byte b of the charset, as a character of code page 437.
        auto unicode = convert(charset, "UTF-8", std::string(1, static_cast<char>(b)));
        std::string cp437 = unicode ? utf8_to_cp437(*unicode) : std::string();
        t.typed[byte] =
            cp437.size() == 1 && fits_cp437(*unicode) ? static_cast<unsigned char>(cp437[0]) : -1;
    }
    return t;
}

std::string show(const charset_tables& t, std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) {
        out += t.shown[static_cast<unsigned char>(c)];
    }
    return out;
}

// Bytes the DOS console acts on rather than draws: the bell, backspace, tab,
// line feed, carriage return, and escape, which starts ANSI.SYS's sequences
// (PROMPT $E, colours echoed by batch files).
bool console_control(unsigned char c) {
    return c == '\a' || c == '\b' || c == '\t' || c == '\n' || c == '\r' || c == 0x1B;
}

std::string show_console(const charset_tables& t, std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == 0x7F) {
            out += t.drawn[32];
        } else if (byte < 0x20 && !console_control(byte)) {
            out += t.drawn[byte];
        } else {
            out += t.shown[byte];
        }
    }
    return out;
}

int typed_character(const charset_tables& t, std::string_view bytes) {
    if (bytes.size() == 1) {
        return t.typed[static_cast<unsigned char>(bytes[0])];
    }
    if (!t.utf8 || bytes.empty()) {
        return -1;
    }
    std::string cp437 = utf8_to_cp437(bytes);
    if (cp437.size() != 1 || !fits_cp437(bytes)) {
        return -1;
    }
    return static_cast<unsigned char>(cp437[0]);
}

// True when the locale that setlocale would take for characters (LC_ALL,
// LC_CTYPE, LANG, the first set) names UTF-8 as its codeset
// ("en_US.UTF-8", "C.utf8@euro").
bool locale_names_utf8() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        std::string_view name = value;
        std::size_t dot = name.find('.');
        if (dot == std::string_view::npos) {
            return false;
        }
        std::string_view codeset = name.substr(dot + 1);
        return is_utf8_name(codeset.substr(0, codeset.find('@')));
    }
    return false;
}

// The charset part of the locale's name when iconv knows it, else ASCII.
std::string named_charset() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        std::string_view name = value;
        const std::size_t dot = name.find('.');
        if (dot != std::string_view::npos) {
            std::string charset(name.substr(dot + 1, name.find('@', dot) - dot - 1));
            iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
            if (cd != reinterpret_cast<iconv_t>(-1)) {
                iconv_close(cd);
                return charset;
            }
        }
        break;
    }
    return "ANSI_X3.4-1968";
}

// The tables of the user's locale, built under it so that iconv's
// transliteration is the locale's own. A locale named for UTF-8 needs no
// iconv, nor loading (which costs tens of microseconds at every start):
// its codeset is UTF-8 whether it is installed or not.
charset_tables locale_tables() {
    if (locale_names_utf8()) {
        return tables_for("UTF-8");
    }
    const char* saved = std::setlocale(LC_CTYPE, nullptr);
    std::string previous = saved != nullptr ? saved : "C";
    std::string codeset;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* name = nl_langinfo(CODESET);
        codeset = name != nullptr ? name : "";
    }
    if (codeset.empty()) {
        // The named locale is not installed: judge by its name, as a
        // terminal set up for it would ("de_DE.ISO-8859-1@euro").
        codeset = locale_is_utf8() ? "UTF-8" : named_charset();
    }
    charset_tables tables = tables_for(codeset);
    std::setlocale(LC_CTYPE, previous.c_str());
    return tables;
}

/* ------------------------- Terminal modes ------------------------------ */

termios with_mode(const termios& user, terminal_mode mode) {
    termios ours = user;
    // Ctrl-Z is a character on DOS; as a stop it would leave the terminal
    // in this mode.
    ours.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
    ours.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
    if (mode == terminal_mode::ctrl_z_as_key) {
        return ours;
    }
    ours.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    ours.c_cc[VMIN] = 1;
    ours.c_cc[VTIME] = 0;
    if (mode == terminal_mode::one_key) {
        return ours;
    }
    ours.c_lflag &= ~static_cast<tcflag_t>(ECHONL | IEXTEN);
    ours.c_lflag |= ISIG;
    ours.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | IXON);
    if (mode == terminal_mode::page_keys) {
        ours.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    } else {
        ours.c_iflag |= ICRNL;
    }
    ours.c_oflag |= OPOST | ONLCR;
    return ours;
}

// The mode of the innermost scoped_terminal_mode, for the handlers of the
// signals that end the program. Written only with those signals held back.
volatile std::sig_atomic_t scoped_mode_in_force = 0;
int scoped_mode_fd = -1;
termios scoped_mode_saved{};

void remember_scoped_mode(int fd, const termios& saved) {
    const blocked_signals ending{SIGTERM, SIGHUP, SIGQUIT};
    scoped_mode_fd = fd;
    scoped_mode_saved = saved;
    scoped_mode_in_force = 1;
}

// The keypad's normal mode, while a prompt has the terminal send its
// application keys, for the same handlers.
std::array<char, 32> scoped_keypad_off{};
volatile std::sig_atomic_t scoped_keypad_off_size = 0;
int scoped_keypad_fd = -1;

extern "C" void restore_scoped_mode_and_end(int signal_number) {
    if (scoped_keypad_off_size > 0) {
        write_all(scoped_keypad_fd,
                  {scoped_keypad_off.data(), static_cast<std::size_t>(scoped_keypad_off_size)});
        scoped_keypad_off_size = 0;
    }
    if (scoped_mode_in_force != 0) {
        tcsetattr(scoped_mode_fd, TCSANOW, &scoped_mode_saved);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

/* ------------------------- Terminal state ------------------------------ */

struct terminal_state {
    int input_fd = -1;
    int output_fd = -1;
    bool output_terminal = false;
    termios user{};
    termios ours{};
    key_table keys;
    terminal_size size;
    // Keypad transmit on and off, from terminfo.
    std::string keypad_on;
    std::string keypad_off;
};

terminal_state term;

// The character set of the screen, chosen by the locale.
std::optional<charset_tables> active_charset;

const charset_tables& charset() {
    if (!active_charset) {
        active_charset = tables_for("UTF-8");
    }
    return *active_charset;
}

// Read by the signal handlers.
volatile std::sig_atomic_t taken_over = 0;
volatile std::sig_atomic_t attributes_may_be_on = 0;
int resize_pipe[2] = {-1, -1};
int handler_input_fd = -1;
int handler_output_fd = -1;
// The keypad's off sequence, kept where a handler may read it.
std::array<char, 32> keypad_off_bytes{};
std::size_t keypad_off_size = 0;

// Async-signal-safe: only tcsetattr and write.
void give_back() {
    if (taken_over == 0) {
        return;
    }
    if (handler_output_fd >= 0) {
        if (attributes_may_be_on != 0) {
            write_all(handler_output_fd, "\x1b[0m");
            attributes_may_be_on = 0;
        }
        write_all(handler_output_fd, {keypad_off_bytes.data(), keypad_off_size});
    }
    tcsetattr(handler_input_fd, TCSADRAIN, &term.user);
    taken_over = 0;
}

extern "C" void give_back_and_end(int signal_number) {
    int saved = errno;
    give_back();
    std::signal(signal_number, SIG_DFL);
    // Delivered with its default action once the handler returns, so the
    // exit status still shows the signal.
    std::raise(signal_number);
    errno = saved;
}

// Ctrl-C: the wait for keys wakes and the console ends the browser, with the
// screen cleared, as the quit command does.
volatile std::sig_atomic_t interrupt_pending = 0;

extern "C" void note_interrupt(int) {
    int saved = errno;
    interrupt_pending = 1;
    if (resize_pipe[1] >= 0) {
        char b = 2;
        [[maybe_unused]] ssize_t n = ::write(resize_pipe[1], &b, 1);
    }
    errno = saved;
}

// Continued after a stop while the terminal was taken over: the console
// takes it back and draws the screen again.
volatile std::sig_atomic_t continued_pending = 0;

void note_continued() {
    continued_pending = 1;
    if (resize_pipe[1] >= 0) {
        char b = 3;
        [[maybe_unused]] ssize_t n = ::write(resize_pipe[1], &b, 1);
    }
}

extern "C" void note_continue(int) {
    int saved = errno;
    if (taken_over != 0) {
        note_continued();
    }
    errno = saved;
}

// A job-control stop (kill -TSTP, or the shell's): the shell gets its
// terminal in the user's settings, below the page, before the process
// stops; when it is continued, the console takes it back.
extern "C" void stop_for_job_control(int signal_number) {
    int saved = errno;
    const bool had = taken_over != 0;
    if (had && handler_output_fd >= 0) {
        write_all(handler_output_fd, "\x1b[999;1H\r\n");
    }
    give_back();
    std::signal(signal_number, SIG_DFL);
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, signal_number);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    std::raise(signal_number);
    // Continued here.
    set_signal_handler(signal_number, stop_for_job_control, SA_RESTART);
    if (had) {
        note_continued();
    }
    errno = saved;
}

extern "C" void note_resize(int) {
    int saved = errno;
    if (resize_pipe[1] >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t n = ::write(resize_pipe[1], &b, 1);
    }
    errno = saved;
}

void install_handler(int signal_number, void (*handler)(int)) {
    // A signal ignored by whoever started us stays ignored.
    if (!signal_ignored(signal_number)) {
        set_signal_handler(signal_number, handler, SA_RESTART);
    }
}

void read_size() {
    const auto size = window_size_of(term.output_terminal ? term.output_fd : term.input_fd);
    if (size && size->rows > 0 && size->columns > 0) {
        term.size = *size;
    }
}

void take_over() {
    write_all(term.output_fd, term.keypad_on);
    taken_over = 1;
    tcsetattr(term.input_fd, TCSADRAIN, &term.ours);
}

// The descriptors, the character set and the keys of the terminal, and
// what the signal handlers need to give it back.
void learn_terminal(int input_fd, int output_fd) {
    term.input_fd = input_fd;
    term.output_fd = output_fd;
    term.output_terminal = isatty(output_fd) != 0;
    terminal_use_locale();
    terminal_keypad keypad = keypad_of(input_fd);
    term.keys = std::move(keypad.keys);
    if (term.output_terminal) {
        term.keypad_on = std::move(keypad.on);
        term.keypad_off = std::move(keypad.off);
    }
    keypad_off_size = std::min(term.keypad_off.size(), keypad_off_bytes.size());
    term.keypad_off.copy(keypad_off_bytes.data(), keypad_off_size);
    handler_input_fd = input_fd;
    handler_output_fd = term.output_terminal ? output_fd : -1;
}

// A change of size wakes the wait through the resize pipe; the signals
// that end the program give the terminal back first.
void watch_signals() {
    if (resize_pipe[0] < 0 && pipe(resize_pipe) == 0) {
        for (int fd : resize_pipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    install_handler(SIGWINCH, note_resize);
    install_handler(SIGTSTP, stop_for_job_control);
    install_handler(SIGCONT, note_continue);
    // Without SA_RESTART: a read that Ctrl-C found waiting must end, since
    // the terminal discards the keys it was to return.
    if (!signal_ignored(SIGINT)) {
        set_signal_handler(SIGINT, note_interrupt, 0);
    }
    for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        install_handler(signal_number, give_back_and_end);
    }
}

} // namespace

scoped_terminal_mode::scoped_terminal_mode(int fd, terminal_mode mode)
    : fd_(fd), drain_(mode == terminal_mode::page_keys || mode == terminal_mode::prompt_keys) {
    auto saved = std::make_unique<termios>();
    if (tcgetattr(fd, saved.get()) != 0) {
        return;
    }
    const termios ours = with_mode(*saved, mode);
    remember_scoped_mode(fd, *saved);
    tcsetattr(fd, drain_ ? TCSADRAIN : TCSANOW, &ours);
    saved_ = std::move(saved);
}

scoped_terminal_mode::~scoped_terminal_mode() {
    if (saved_ != nullptr) {
        tcsetattr(fd_, drain_ ? TCSADRAIN : TCSANOW, saved_.get());
        scoped_mode_in_force = 0;
    }
}

bool terminal_mode_changed() {
    return scoped_mode_in_force != 0;
}

void keypad_on_until_end(int fd, std::string_view off) {
    const blocked_signals ending{SIGTERM, SIGHUP, SIGQUIT};
    scoped_keypad_fd = fd;
    const std::size_t size = std::min(off.size(), scoped_keypad_off.size());
    off.copy(scoped_keypad_off.data(), size);
    scoped_keypad_off_size = static_cast<std::sig_atomic_t>(size);
}

void keypad_off_at_end_no_longer() {
    scoped_keypad_off_size = 0;
}

void restore_terminal_mode_at_end() {
    for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        // A signal ignored by whoever started us stays ignored.
        if (!signal_ignored(signal_number)) {
            set_signal_handler(signal_number, restore_scoped_mode_and_end);
        }
    }
}

std::optional<bool> terminal_echoes_interrupt(int fd) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
        return std::nullopt;
    }
    const tcflag_t shown = ISIG | ECHO | ECHOCTL;
    return (mode.c_lflag & shown) == shown;
}

std::optional<terminal_size> window_size_of(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) {
        return std::nullopt;
    }
    return terminal_size{ws.ws_row, ws.ws_col};
}

bool terminal_start(int input_fd, int output_fd) {
    terminal_release();
    term = terminal_state{};
    if (isatty(input_fd) == 0 || tcgetattr(input_fd, &term.user) != 0) {
        return false;
    }
    learn_terminal(input_fd, output_fd);
    term.ours = with_mode(term.user, terminal_mode::page_keys);
    watch_signals();
    read_size();
    take_over();
    // Whatever way the process ends, the user gets the terminal back.
    static bool registered = false;
    if (!registered) {
        registered = std::atexit([] { give_back(); }) == 0;
    }
    return true;
}

void terminal_release() {
    give_back();
}

void terminal_reclaim() {
    if (term.input_fd >= 0 && taken_over == 0) {
        // Whatever a child left, the user gets back the settings the
        // browser found at its start.
        take_over();
        terminal_size_changed();
        read_size();
    }
}

void terminal_take_back() {
    if (term.input_fd >= 0) {
        take_over();
        terminal_size_changed();
        read_size();
    }
}

void terminal_attributes_on(bool on) {
    attributes_may_be_on = on ? 1 : 0;
}

std::size_t terminal_bytes_waiting() {
    return bytes_waiting(term.input_fd);
}

bool terminal_user_echoes() {
    return term.input_fd >= 0 && (term.user.c_lflag & ECHO) != 0;
}

terminal_size terminal_current_size() {
    return term.size;
}

bool terminal_size_changed() {
    bool changed = false;
    char drained[64];
    while (resize_pipe[0] >= 0 && ::read(resize_pipe[0], drained, sizeof drained) > 0) {
        changed = true;
    }
    if (changed) {
        read_size();
    }
    return changed;
}

bool terminal_interrupted() {
    return interrupt_pending != 0;
}

terminal_event terminal_wait(int timeout_ms) {
    for (;;) {
        if (interrupt_pending != 0) {
            return terminal_event::interrupted;
        }
        if (continued_pending != 0) {
            continued_pending = 0;
            return terminal_event::continued;
        }
        pollfd fds[2] = {{term.input_fd, POLLIN, 0}, {resize_pipe[0], POLLIN, 0}};
        int n = poll(fds, resize_pipe[0] >= 0 ? 2 : 1, timeout_ms);
        if (interrupt_pending != 0) {
            return terminal_event::interrupted;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return terminal_event::failed;
        }
        if (n == 0) {
            return terminal_event::timeout;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const bool resized = terminal_size_changed();
            if (continued_pending != 0) {
                continued_pending = 0;
                return terminal_event::continued;
            }
            if (resized) {
                return terminal_event::resized;
            }
        }
        if (fds[0].revents != 0) {
            return terminal_event::input;
        }
    }
}

const key_table& terminal_keys() {
    return term.keys;
}

void terminal_use_locale() {
    active_charset = locale_tables();
}

bool terminal_is_utf8() {
    return charset().utf8;
}

std::string terminal_text(std::string_view cp437) {
    return show(charset(), cp437);
}

std::string terminal_console_text(std::string_view cp437) {
    return show_console(charset(), cp437);
}

int terminal_character(std::string_view bytes) {
    return typed_character(charset(), bytes);
}

// The conversions of a character set other than the locale's, for the
// tests of other locales.
std::string text_in_charset(std::string_view cp437, std::string_view charset) {
    return show(tables_for(charset), cp437);
}

std::string console_text_in_charset(std::string_view cp437, std::string_view charset) {
    return show_console(tables_for(charset), cp437);
}

int character_from_charset(std::string_view bytes, std::string_view charset) {
    return typed_character(tables_for(charset), bytes);
}

} // namespace tovik::host
