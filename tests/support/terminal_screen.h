// An emulated 24x80 ANSI terminal for end-to-end tests: a program runs in a
// pseudo-terminal, its output is fed into libvterm, and the test states the
// whole expected screen as a picture and waits until the screen matches.
//
// A picture is 24 row lines, each framed by '|' so that blanks show:
//
//     |__________ readme.txt|
//     |{BR:Tovik V 1.00}|
//     *
//     cursor 1,1
//
// - Between the frames stands the row's text from column 1; every column
//   after it must be blank. Leading indentation before the first '|' is
//   ignored, so pictures can be indented in the test source.
// - {B:text} is bold, {R:text} reverse video, {BR:text} both. Bold on a
//   blank is invisible and is not compared; reverse video on a blank is.
//   Braces that do not open such a mark are ordinary text.
// - A row line of a single '*' matches any row.
// - An optional line "cursor ROW,COL" (1-based) checks the cursor; without
//   it the cursor is not compared.
// - Empty lines before and after the rows are ignored.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace tovik::test {

inline constexpr int screen_rows = 24;
inline constexpr int screen_columns = 80;

struct screen_cell {
    std::string text = " "; // one character in UTF-8
    bool bold = false;
    bool reverse = false;
};

// What the terminal shows at one moment.
struct screen_snapshot {
    std::vector<std::vector<screen_cell>> cells; // screen_rows x screen_columns
    int cursor_row = 1;                          // 1-based
    int cursor_column = 1;

    // The rows as plain text, trailing blanks removed.
    std::vector<std::string> text_rows() const;
    // One row in picture form, with its frames and attribute marks.
    std::string picture_row(int row) const;
    // The whole screen as a picture, cursor line included.
    std::string picture() const;
};

// Compares a picture with a screen. Empty when they match; otherwise a report
// of expected and actual side by side, rows that differ marked with '!'. A
// picture that cannot be read is reported the same way.
std::optional<std::string> compare_screen(std::string_view picture, const screen_snapshot& actual);

// The terminal itself: bytes in, screen out.
class terminal_screen {
  public:
    terminal_screen();
    ~terminal_screen();
    terminal_screen(const terminal_screen&) = delete;
    terminal_screen& operator=(const terminal_screen&) = delete;

    void feed(std::string_view bytes);
    screen_snapshot snapshot() const;
    // A window of another size; a snapshot still shows the top-left 24x80,
    // blank where the window has no cell.
    void resize(int rows, int columns);
    // The bytes a key sends in the terminal's present modes (cursor keys in
    // application mode after the program asked for it), through the reply.
    void press(int vterm_key);
    // Answers the terminal gives to queries (device attributes and the like).
    void on_reply(std::function<void(std::string_view)> reply) { reply_ = std::move(reply); }

  private:
    static void reply_callback(const char* bytes, std::size_t length, void* user);

    VTerm* vterm_;
    VTermScreen* screen_;
    std::function<void(std::string_view)> reply_;
};

// How a session starts, built up by chained calls:
//     session_options().in(root + "/work").drive(root).set("COMSPEC", "/x")
struct session_options {
    std::string directory;  // working directory; empty: the test's own
    int rows = screen_rows; // the window's size at the start
    int columns = screen_columns;
    // Added to, or (nullopt) removed from, the session's environment, which
    // otherwise holds PATH, HOME, LANG=C.UTF-8, TERM=xterm and
    // COMSPEC=<the built command.com>.
    std::map<std::string, std::optional<std::string>> env;

    session_options& in(std::string working_directory) {
        directory = std::move(working_directory);
        return *this;
    }
    // Drive C:\ of the DOS layer: DOS_MOUNTS="C:\=<host_root>".
    session_options& drive(const std::string& host_root) {
        return set("DOS_MOUNTS", "C:\\=" + host_root);
    }
    session_options& set(const std::string& name, std::string value) {
        env[name] = std::move(value);
        return *this;
    }
    session_options& size(int window_rows, int window_columns) {
        rows = window_rows;
        columns = window_columns;
        return *this;
    }
    session_options& unset(const std::string& name) {
        env[name] = std::nullopt;
        return *this;
    }
};

// Where a test called a check from, for its failure report. Built on the
// compilers' __builtin_FILE and __builtin_LINE, which Clang 14 has while its
// std::source_location does not work.
class call_site {
  public:
    explicit call_site(const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : file_(file), line_(line) {}
    const char* file_name() const { return file_; }
    int line() const { return line_; }

  private:
    const char* file_;
    int line_;
};

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds default_wait = 10s;

// A program running on the emulated terminal. The destructor kills what is
// still running of it.
class terminal_session {
  public:
    terminal_session(const std::string& program, const std::vector<std::string>& args,
                     const session_options& options = {});
    ~terminal_session();
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;

    // Keyboard input, sent as it stands. Type only once the screen shows the
    // program waiting, or the echo mixes with the program's output.
    void send_bytes(std::string_view bytes);
    void type(std::string_view text) { send_bytes(text); }
    // A line and the Return key.
    void enter(std::string_view line);
    // A named key (VTERM_KEY_UP and the like), as the terminal sends it.
    void press(int vterm_key);
    // The window changes size; the program is told as by a real terminal.
    void resize(int rows, int columns);

    // Waits until the screen matches the picture. On a timeout the test fails
    // at the caller's line with both screens; returns whether it matched.
    bool expect_screen(std::string_view picture, std::chrono::milliseconds timeout = default_wait,
                       call_site where = call_site());
    // Waits for the program to end and checks its exit status (the exit code,
    // or 128 + the signal). The last screen stays available.
    bool expect_exit(int status, std::chrono::milliseconds timeout = default_wait,
                     call_site where = call_site());
    // Waits until the condition holds for the screen; false after the bound.
    bool wait_until(const std::function<bool(const screen_snapshot&)>& condition,
                    std::chrono::milliseconds timeout = default_wait);

    // Waits until the program, after the last input sent, has written
    // something that ends in `tail` and nothing after it: the way to know
    // that it sits at a prompt whose last bytes do not show on the screen.
    bool wait_for_output_tail(std::string_view tail,
                              std::chrono::milliseconds timeout = default_wait);

    // The screen as it stands now, after reading what has arrived.
    screen_snapshot screen();
    std::vector<std::string> text_rows() { return screen().text_rows(); }
    // Every byte the program wrote so far.
    const std::string& output() const { return output_; }
    bool running() const { return running_; }
    // The program's process, for tests that must know what it is doing.
    pid_t pid() const { return pid_; }
    std::optional<int> exit_status() const { return exit_status_; }
    // The terminal's settings as the program has set them, or left them
    // when it ended.
    std::optional<termios> settings() const;

  private:
    // Reads what the program wrote, waiting at most `wait` for the first byte.
    void pump(std::chrono::milliseconds wait);
    void reap(bool block);

    terminal_screen terminal_;
    pid_t pid_ = -1;
    int master_ = -1;
    bool running_ = false;
    bool output_ended_ = false;
    bool failed_before_ = false;
    std::optional<int> exit_status_;
    std::string output_;
    std::size_t sent_at_ = 0; // size of output_ when input was last sent
};

} // namespace tovik::test
