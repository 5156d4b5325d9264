/*
 * Runs a program on a pseudo-terminal, interprets its output with libvterm and compares the
 * resulting screen with a picture written as text. Bytes from the pty go through pump() into both
 * a raw log and the emulator; snapshots of the emulator are what the waiting methods test. Keys
 * and the emulator's replies take the opposite way, back into the pty. Each method that sends
 * something first drains the pty and marks the end of the log, which lets a later wait tell new
 * output from old. Pictures are parsed into the same cells that a snapshot holds, so a comparison
 * goes cell by cell, and a mismatch is rendered back into picture form.
 */
#include "terminal_screen.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vterm.h>

#include "dos/codepage.h"

extern char** environ;

namespace tovik::test {

namespace {

// ---------------------------------------------------------------------------
// Cells and pictures

// The length of the UTF-8 character that starts with `lead`.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    // A byte that cannot start a character counts as one, so that a walk over malformed text still
    // moves on.
    return (lead & 0xF8) == 0xF0 ? 4 : 1;
}

bool blank(const screen_cell& cell) {
    return cell.text == " ";
}

// Cells that look the same: bold cannot be seen on a blank.
bool same_look(const screen_cell& a, const screen_cell& b) {
    return a.text == b.text && a.reverse == b.reverse && (blank(a) || a.bold == b.bold);
}

// A row in picture form: runs of the same attributes in marks. Bold cannot be
// seen on a blank, so a blank is written bold only inside a bold run, which
// keeps a run from splitting at every blank.
std::string render_row(const std::vector<screen_cell>& row) {
    // Plain blanks at the end are dropped, so an empty row reads "||". Reversed blanks can be seen
    // and therefore stay.
    std::size_t end = row.size();
    while (end > 0 && blank(row[end - 1]) && !row[end - 1].reverse) {
        --end;
    }
    std::string out = "|";
    bool bold = false, reverse = false;
    for (std::size_t k = 0; k < end; ++k) {
        bool cell_bold = row[k].bold;
        // The look-ahead joins bold words: a bold A, a blank and a bold B give "{B:A B}". If the B
        // is not bold, the run ends before the blank: "{B:A} B". A change of reverse in between
        // also ends it.
        if (blank(row[k])) {
            std::size_t next = k;
            while (next < end && blank(row[next])) {
                ++next;
            }
            cell_bold = bold && next < end && row[next].bold &&
                        row[next].reverse == row[k].reverse && row[k].reverse == reverse;
        }
        // Marks do not nest, so an open one is closed before the next begins, even if only one of
        // the two attributes changes.
        if (cell_bold != bold || row[k].reverse != reverse) {
            if (bold || reverse) {
                out += '}';
            }
            bold = cell_bold;
            reverse = row[k].reverse;
            if (bold || reverse) {
                out += std::string("{") + (bold ? "B" : "") + (reverse ? "R" : "") + ":";
            }
        }
        out += row[k].text;
    }
    if (bold || reverse) {
        out += '}';
    }
    return out + "|";
}

// One row of a picture. For a "*" row `any` is set and `cells` stays empty, so `any` has to be
// checked before a cell is looked at.
struct expected_row {
    bool any = false;
    std::vector<screen_cell> cells; // screen_columns of them
    std::string source;             // as written in the picture
};

// A parsed picture. Without a cursor line `cursor` stays empty, and any position will do.
struct expected_screen {
    std::vector<expected_row> rows;
    std::optional<std::pair<int, int>> cursor;
};

// Removes the indentation of a picture line and what trails it. Blanks inside a row are kept,
// since the frames stand outside them.
std::string trim(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return "";
    }
    std::size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(start, end - start + 1));
}

// Reads the text between a row's frames into cells. Returns an error text.
std::optional<std::string> parse_row(std::string_view body, std::vector<screen_cell>& cells) {
    cells.clear();
    bool bold = false, reverse = false, in_mark = false;
    std::size_t k = 0;
    while (k < body.size()) {
        // Only B, R, BR or RB before the next colon make a mark; any other '{' is an ordinary
        // cell, so "{x}" fills three columns. Within a mark a further '{' is text, while the first
        // '}' closes it.
        if (!in_mark && body[k] == '{') {
            std::size_t colon = body.find(':', k);
            std::string_view kind =
                colon == std::string_view::npos ? "" : body.substr(k + 1, colon - k - 1);
            if (kind == "B" || kind == "R" || kind == "BR" || kind == "RB") {
                bold = kind.find('B') != std::string_view::npos;
                reverse = kind.find('R') != std::string_view::npos;
                in_mark = true;
                k = colon + 1;
                continue;
            }
        }
        if (in_mark && body[k] == '}') {
            bold = reverse = in_mark = false;
            ++k;
            continue;
        }
        // The length is cut to what is left, in case the text ends in the middle of a character.
        std::size_t length =
            std::min(utf8_length(static_cast<unsigned char>(body[k])), body.size() - k);
        cells.push_back({std::string(body.substr(k, length)), bold, reverse});
        k += length;
    }
    if (in_mark) {
        return "an attribute mark is not closed";
    }
    if (cells.size() > static_cast<std::size_t>(screen_columns)) {
        return "the row is " + std::to_string(cells.size()) + " columns wide";
    }
    // A short row is filled up with default cells, because the comparison visits every one of the
    // screen_columns.
    cells.resize(screen_columns);
    return std::nullopt;
}

// Reads a picture: exactly screen_rows rows, then optionally a cursor line as the last thing.
// Returns an error text that names the picture line where there is one, or nothing on success;
// `screen` may be partly filled after an error.
std::optional<std::string> parse_picture(std::string_view picture, expected_screen& screen) {
    std::istringstream lines{std::string(picture)};
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
        ++number;
        std::string line = trim(raw);
        std::string where = "picture line " + std::to_string(number) + ": ";
        if (line.empty()) {
            // Empty lines are accepted before the first row and after the last, so a picture in a
            // raw string may start and end with a line break. Between rows one would leave unclear
            // whether a row was meant.
            if (!screen.rows.empty() && !screen.cursor && screen.rows.size() < screen_rows) {
                return where + "an empty line among the rows (write || for an empty row)";
            }
            continue;
        }
        if (screen.cursor) {
            return where + "nothing may follow the cursor line";
        }
        // "cursor 24,1" becomes {24, 1}. Both numbers count from 1, as in a snapshot.
        if (line.rfind("cursor ", 0) == 0) {
            int row = 0, column = 0;
            char comma = 0;
            std::istringstream numbers(line.substr(7));
            if (!(numbers >> row >> comma >> column) || comma != ',') {
                return where + "the cursor line reads \"cursor ROW,COL\"";
            }
            screen.cursor = {row, column};
            continue;
        }
        expected_row row;
        row.source = line;
        // A single "|" is too short to be a row, as it cannot be both frames; "||" passes with an
        // empty body.
        if (line == "*") {
            row.any = true;
        } else if (line.size() >= 2 && line.front() == '|' && line.back() == '|') {
            if (auto error =
                    parse_row(std::string_view(line).substr(1, line.size() - 2), row.cells)) {
                return where + *error;
            }
        } else {
            return where + "a row is framed by '|', or is a single '*'";
        }
        screen.rows.push_back(std::move(row));
    }
    // compare_screen() indexes the rows without a check of its own and relies on this count.
    if (screen.rows.size() != screen_rows) {
        return "the picture has " + std::to_string(screen.rows.size()) + " rows, not " +
               std::to_string(screen_rows);
    }
    return std::nullopt;
}

// The number of characters shown for a UTF-8 text.
std::size_t shown_width(const std::string& text) {
    // Each character counts as one column, the same measure parse_row() uses for a row.
    std::size_t shown = 0;
    for (std::size_t k = 0; k < text.size();
         k += utf8_length(static_cast<unsigned char>(text[k]))) {
        ++shown;
    }
    return shown;
}

std::string pad(const std::string& text, std::size_t width) {
    std::size_t shown = shown_width(text);
    // The subtraction is unsigned and would wrap for a text wider than `width`, hence the test
    // before it.
    return text + std::string(width > shown ? width - shown : 0, ' ');
}

} // namespace

// ---------------------------------------------------------------------------
// Snapshots and comparison

std::vector<std::string> screen_snapshot::text_rows() const {
    std::vector<std::string> out;
    for (const auto& row : cells) {
        std::string text;
        for (const auto& cell : row) {
            text += cell.text;
        }
        // For a row of blanks only, find_last_not_of gives npos, and npos + 1 is 0: the whole text
        // is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        out.push_back(text);
    }
    return out;
}

// `row` counts from 1, as the cursor does. It is not checked, so callers keep it within 1 to
// screen_rows.
std::string screen_snapshot::picture_row(int row) const {
    return render_row(cells[static_cast<std::size_t>(row - 1)]);
}

std::string screen_snapshot::picture() const {
    std::string out;
    for (int row = 1; row <= screen_rows; ++row) {
        out += picture_row(row) + "\n";
    }
    return out + "cursor " + std::to_string(cursor_row) + "," + std::to_string(cursor_column) +
           "\n";
}

// Gives nothing when the screen matches and a report for the test's message otherwise. A picture
// that cannot be read is reported as well, so it never counts as a match.
std::optional<std::string> compare_screen(std::string_view picture, const screen_snapshot& actual) {
    expected_screen expected;
    if (auto error = parse_picture(picture, expected)) {
        return "The picture cannot be read: " + *error + "\nActual screen:\n" + actual.picture();
    }
    std::vector<bool> differs(screen_rows, false);
    bool any_difference = false;
    for (std::size_t r = 0; r < screen_rows; ++r) {
        if (expected.rows[r].any) {
            continue;
        }
        for (std::size_t c = 0; c < screen_columns; ++c) {
            if (!same_look(expected.rows[r].cells[c], actual.cells[r][c])) {
                differs[r] = true;
                any_difference = true;
                // One differing cell is enough to mark the row; the report shows rows whole.
                break;
            }
        }
    }
    bool cursor_differs = expected.cursor && (expected.cursor->first != actual.cursor_row ||
                                              expected.cursor->second != actual.cursor_column);
    if (!any_difference && !cursor_differs) {
        return std::nullopt;
    }

    // Expected rows are shown normalised, so that equal rows read alike.
    std::vector<std::string> left;
    // The width of the heading "expected", the least the left column needs.
    std::size_t width = 8;
    for (const auto& row : expected.rows) {
        left.push_back(row.any ? "*" : render_row(row.cells));
        width = std::max(width, shown_width(left.back()));
    }
    std::ostringstream report;
    report << "The screen differs (rows marked ! differ; {B:} bold, {R:} reverse):\n";
    report << "    " << pad("expected", width) << "   actual\n";
    for (std::size_t r = 0; r < screen_rows; ++r) {
        // The mark, a number padded to two places and a blank take four columns, like the
        // indentation of the heading: row 3 starts with "! 3 " when it differs.
        report << (differs[r] ? '!' : ' ') << (r + 1 < 10 ? " " : "") << r + 1 << ' '
               << pad(left[r], width) << "   " << actual.picture_row(static_cast<int>(r + 1))
               << "\n";
    }
    report << (cursor_differs ? '!' : ' ') << "  cursor ";
    if (expected.cursor) {
        report << expected.cursor->first << "," << expected.cursor->second;
    } else {
        report << "(any)";
    }
    report << ", actual " << actual.cursor_row << "," << actual.cursor_column << "\n";
    return report.str();
}

// ---------------------------------------------------------------------------
// The terminal

terminal_screen::terminal_screen()
    : vterm_(vterm_new(screen_rows, screen_columns)), screen_(vterm_obtain_screen(vterm_)) {
    vterm_set_utf8(vterm_, 1);
    // libvterm's screen layer has to be reset once before it is used.
    vterm_screen_reset(screen_, 1);
    // libvterm keeps `this` as a plain pointer, so the object must stay at its address for as long
    // as vterm_ lives.
    vterm_output_set_callback(vterm_, &terminal_screen::reply_callback, this);
}

terminal_screen::~terminal_screen() {
    // The screen belongs to vterm_ and goes with it; screen_ must not be freed separately.
    vterm_free(vterm_);
}

// Receives all that the emulator wants to send: answers to queries in the program's output, and
// the bytes of keys from press(). Without a handler they are dropped.
void terminal_screen::reply_callback(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<terminal_screen*>(user);
    if (self->reply_) {
        self->reply_(std::string_view(bytes, length));
    }
}

// The reply handler may be called from within this call, while the bytes are still being parsed.
void terminal_screen::feed(std::string_view bytes) {
    vterm_input_write(vterm_, bytes.data(), bytes.size());
}

screen_snapshot terminal_screen::snapshot() const {
    screen_snapshot shot;
    // The grid has the full picture size whatever size the emulator has. On a smaller terminal the
    // cells outside it keep their defaults; on a larger one the surplus is left out.
    shot.cells.assign(screen_rows, std::vector<screen_cell>(screen_columns));
    int rows = 0;
    int columns = 0;
    vterm_get_size(vterm_, &rows, &columns);
    for (int r = 0; r < std::min(rows, screen_rows); ++r) {
        for (int c = 0; c < std::min(columns, screen_columns); ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
            auto& out = shot.cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            out.text.clear();
            // A cell never written to holds no character. It is given as a blank, so that it looks
            // the same as a written one.
            if (cell.chars[0] == 0) {
                out.text.push_back(' ');
            }
            // A cell can hold a base character followed by combining ones; all of them go into its
            // text.
            for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
                host::append_utf8(out.text, static_cast<char32_t>(cell.chars[k]));
            }
            out.bold = cell.attrs.bold != 0;
            out.reverse = cell.attrs.reverse != 0;
        }
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
    // libvterm counts from 0, pictures count from 1.
    shot.cursor_row = cursor.row + 1;
    shot.cursor_column = cursor.col + 1;
    return shot;
}

void terminal_screen::resize(int rows, int columns) {
    vterm_set_size(vterm_, rows, columns);
}

// Nothing is returned here: libvterm encodes the key according to the modes the program has set,
// and the bytes come out through reply_callback().
void terminal_screen::press(int vterm_key) {
    vterm_keyboard_key(vterm_, static_cast<VTermKey>(vterm_key), VTERM_MOD_NONE);
}

// ---------------------------------------------------------------------------
// The session

terminal_session::terminal_session(const std::string& program_path,
                                   const std::vector<std::string>& arguments,
                                   const session_options& options) {
    // The environment is built from nothing, so that the tester's own settings do not change the
    // result. PATH and HOME pass through when set; the options come last and can replace or remove
    // any entry.
    std::map<std::string, std::string> env;
    for (const char* keep : {"PATH", "HOME"}) {
        if (const char* value = std::getenv(keep)) {
            env[keep] = value;
        }
    }
    env["LANG"] = "C.UTF-8";
    env["TERM"] = "xterm";
    env["COMSPEC"] = COMMAND_COM_BINARY;
    for (const auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> env_lines;
    for (const auto& [name, value] : env) {
        env_lines.push_back(name + "=" + value);
    }
    // The pointers are taken only when env_lines is complete, since a growing vector moves its
    // strings. The same holds for `args` below.
    std::vector<char*> envp;
    for (auto& line : env_lines) {
        envp.push_back(line.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    std::string program = program_path;
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    // The emulator gets the same size as the pty before any output can arrive.
    terminal_.resize(options.rows, options.columns);
    // The child gets the pty as its standard streams and controlling terminal, and leads a new
    // session and process group. The destructor relies on that group.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        // A DOS console has no suspend key: Ctrl-Z must reach the program.
        termios mode{};
        if (tcgetattr(0, &mode) == 0) {
            mode.c_cc[VSUSP] = _POSIX_VDISABLE;
            tcsetattr(0, TCSANOW, &mode);
        }
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
        // With the output marked as ended, pump() returns at once instead of reading from a pty
        // that does not exist.
        output_ended_ = true;
        return;
    }
    running_ = true;
    // pump() reads until nothing is left and needs EAGAIN to stop there; a blocking read would
    // hang instead.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Written once and not retried: a reply is a few bytes, and pumping
    // from here would feed the terminal while it is still parsing.
    terminal_.on_reply([this](std::string_view reply) {
        if (write(master_, reply.data(), reply.size()) < 0) {
            return;
        }
    });
}

terminal_session::~terminal_session() {
    if (running_) {
        // The program and whatever it started share its process group.
        kill(-pid_, SIGKILL);
        // Reaches the program itself even if no group has its number. The blocking reap() that
        // follows then has an end to wait for and leaves no zombie.
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

void terminal_session::send_bytes(std::string_view bytes) {
    // Output that has already arrived is taken in first, so that it lies before the mark in
    // sent_at_ and is not mistaken for an answer to these bytes.
    pump(0ms);
    sent_at_ = output_.size();
    while (!bytes.empty() && master_ >= 0) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pump(10ms); // let the program read, so that the pty has room again
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

void terminal_session::enter(std::string_view line) {
    send_bytes(std::string(line) + "\r");
}

// The key takes the way of a reply: from the emulator through the handler set in the constructor
// to the pty, written once.
void terminal_session::press(int vterm_key) {
    pump(0ms);
    sent_at_ = output_.size();
    terminal_.press(vterm_key);
}

void terminal_session::resize(int rows, int columns) {
    pump(0ms);
    sent_at_ = output_.size();
    // The emulator changes before the kernel is told, so what the program redraws on the signal
    // meets the new size.
    terminal_.resize(rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The kernel tells the terminal's foreground processes with SIGWINCH.
    ioctl(master_, TIOCSWINSZ, &size);
}

// Without `block`, waitpid gives 0 for a program still running and nothing changes. Once it is
// reaped, running_ is false, and the destructor sends no signal to a process number that may be in
// use again.
void terminal_session::reap(bool block) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done == pid_) {
        running_ = false;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

// Moves output from the pty to the log and the emulator. `wait` bounds only the time until
// something arrives; after that all that is there is read without waiting. Nothing else reads the
// pty, so a wait that does not pump would see an old screen and could leave the program stuck on a
// full pty.
void terminal_session::pump(std::chrono::milliseconds wait) {
    if (master_ < 0 || output_ended_) {
        return;
    }
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
            terminal_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN: all read for now; EIO or 0: every writer has gone.
            if (n == 0 || errno != EAGAIN) {
                output_ended_ = true;
            }
            return;
        }
    }
}

screen_snapshot terminal_session::screen() {
    pump(0ms);
    return terminal_.snapshot();
}

// The condition is tested at least once, even with a timeout of 0, and again after each pump,
// which returns as soon as output arrives.
bool terminal_session::wait_until(const std::function<bool(const screen_snapshot&)>& condition,
                                  std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump(0ms);
        if (condition(terminal_.snapshot())) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (output_ended_) {
            // Nothing more can arrive; poll would return at once.
            if (running_) {
                reap(false);
            }
            // The program has gone and its output has ended, so the screen is final and the rest
            // of the timeout need not be waited out.
            if (!running_) {
                return condition(terminal_.snapshot());
            }
            poll(nullptr, 0, 20);
        } else {
            pump(50ms);
        }
    }
}

bool terminal_session::wait_for_output_tail(std::string_view tail,
                                            std::chrono::milliseconds timeout) {
    return wait_until(
        [&](const screen_snapshot&) {
            // The tail must lie wholly behind the mark: with sent_at_ at 100 and a tail of 4
            // bytes, the log must hold at least 104. An old prompt at the end therefore does not
            // count. The first test makes even an empty tail wait for a new byte.
            return output_.size() > sent_at_ && output_.ends_with(tail) &&
                   output_.size() - sent_at_ >= tail.size();
        },
        timeout);
}

bool terminal_session::expect_screen(std::string_view picture, std::chrono::milliseconds timeout,
                                     call_site where) {
    // Once a screen was missed the session is out of step; later pictures
    // are not waited for long.
    if (failed_before_) {
        timeout = std::min(timeout, std::chrono::milliseconds(1s));
    }
    // compare_screen() gives nothing on a match, hence the negation. A picture that cannot be read
    // never matches, so its error is reported after the full timeout.
    if (wait_until([&](const screen_snapshot& shot) { return !compare_screen(picture, shot); },
                   timeout)) {
        return true;
    }
    failed_before_ = true;
    auto report = compare_screen(picture, terminal_.snapshot());
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "Waited " << timeout.count() << " ms for the screen. " << report.value_or("");
    return false;
}

// On Linux the master side shows the settings of the terminal the program sees, so its changes of
// mode can be observed from here. Empty when they cannot be read.
std::optional<termios> terminal_session::settings() const {
    termios mode{};
    if (master_ < 0 || tcgetattr(master_, &mode) != 0) {
        return std::nullopt;
    }
    return mode;
}

bool terminal_session::expect_exit(int status, std::chrono::milliseconds timeout, call_site where) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Pumping goes on during the wait, because a program blocked on a full pty would never end. If
    // an earlier wait has already reaped the program, the loop is skipped and the kept status is
    // used.
    while (running_) {
        reap(false);
        if (!running_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << "The program did not end within " << timeout.count() << " ms. Screen:\n"
                << terminal_.snapshot().picture();
            return false;
        }
        if (output_ended_) {
            poll(nullptr, 0, 20);
        } else {
            pump(50ms);
        }
    }
    // What the program wrote before it ended is still in the pty; it is all
    // read once the pty reports that its last writer has gone.
    auto drain_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2s);
    // The bound is needed because a process the program left behind can hold the pty open after
    // its end.
    while (!output_ended_ && std::chrono::steady_clock::now() < drain_end) {
        pump(50ms);
    }
    // A status that is not known differs from every number and is shown as -1. A program ended by
    // SIGTERM (15) compares as 143.
    if (exit_status_ != status) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "Exit status " << exit_status_.value_or(-1) << ", expected " << status
            << ". Screen:\n"
            << terminal_.snapshot().picture();
        return false;
    }
    return true;
}

} // namespace tovik::test
