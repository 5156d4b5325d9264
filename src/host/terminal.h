// The terminal the browser runs on: its settings, its size, its keys and its
// character set. The console above it deals in code page 437 and records;
// everything that depends on the real terminal is here.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/keys.h"

struct termios;

namespace tovik::host {

struct terminal_size {
    int rows = 24;
    int columns = 80;
};

// The modes the programs put a terminal in while they read keys. Signals
// stay in all of them: Ctrl-C breaks in.
enum class terminal_mode {
    // The browser's page: keys one at a time and unechoed, the program
    // echoing each key as it reads it; Return as typed, Ctrl-Z and flow
    // control as characters, as on the DOS console.
    page_keys,
    // The interpreter's prompt: the same, but Return stays a line end as the
    // terminal takes it in, so that a line typed ahead for the program that
    // runs next reads as a line.
    prompt_keys,
    // One key, unechoed and without Return, for a question or a pause; the
    // user's settings otherwise.
    one_key,
    // The user's line mode with Ctrl-Z a character, as DOS ends typed text
    // with it.
    ctrl_z_as_key,
};

// A terminal's mode changed for a scope: set on construction from the mode
// the terminal has, put back on destruction, or by the signals that end the
// program meanwhile (restore_terminal_mode_at_end). Nothing is changed when
// `fd` is no terminal. The key modes wait for what was written to go out
// before they change, the others change at once.
class scoped_terminal_mode {
  public:
    scoped_terminal_mode(int fd, terminal_mode mode);
    scoped_terminal_mode(const scoped_terminal_mode&) = delete;
    scoped_terminal_mode& operator=(const scoped_terminal_mode&) = delete;
    ~scoped_terminal_mode();

    // Whether the mode was changed.
    bool changed() const { return saved_ != nullptr; }

  private:
    int fd_;
    bool drain_;
    std::unique_ptr<::termios> saved_;
};

// Whether a mode of scoped_terminal_mode is in force, so that the terminal
// does not echo Ctrl-C itself. Async-signal-safe, for a handler.
bool terminal_mode_changed();

// Makes the signals that end the program (SIGTERM, SIGHUP, SIGQUIT, each
// unless ignored) put back the mode of scoped_terminal_mode in force, then
// end the program as they would have.
void restore_terminal_mode_at_end();

// The terminal on `fd` sends the keypad's application keys until
// keypad_off_at_end_no_longer(): a signal that ends the program meanwhile
// (restore_terminal_mode_at_end) writes `off` there first, so that the
// shell gets its keys back.
void keypad_on_until_end(int fd, std::string_view off);
void keypad_off_at_end_no_longer();

// Whether the terminal on `fd` shows a Ctrl-C as "^C" itself, as it does in
// line mode with echo on; nullopt when `fd` is no terminal.
std::optional<bool> terminal_echoes_interrupt(int fd);

// The size of the window of the terminal on `fd`, as the terminal says it
// (0 where it says nothing); nullopt when `fd` is no terminal.
std::optional<terminal_size> window_size_of(int fd);

// Takes the terminal on `input_fd` (keys) and `output_fd` (screen) over:
// no echo, no line discipline, Ctrl-Z as a character, the keypad sending the
// keys its description names. The user's settings come back on every way
// out, including the signals that end the program; Ctrl-C is left to the
// console (terminal_wait). False, with nothing
// changed, when `input_fd` is not a terminal.
bool terminal_start(int input_fd, int output_fd);

// The user's settings and keypad, for a child or for the end; and back.
void terminal_release();
void terminal_reclaim();

// Said by the console when bold or reverse video may be on, so that an end
// by a signal switches them off before the shell prompt appears.
void terminal_attributes_on(bool on);

// True once Ctrl-C has come (SIGINT, while the terminal is taken over).
bool terminal_interrupted();

// Typed bytes waiting to be read, and whether the user's settings echo
// them (as they do while a child has the terminal).
std::size_t terminal_bytes_waiting();
bool terminal_user_echoes();

terminal_size terminal_current_size();
// True once after the window's size changed; the new size is then current.
bool terminal_size_changed();

// Waits for typed bytes, a change of size, Ctrl-C (SIGINT, once the
// terminal is taken over) or the continuation after a job-control stop
// (SIGTSTP, or SIGSTOP, then SIGCONT), which gives the terminal back to the
// user's settings first; -1 waits without bound.
enum class terminal_event { input, resized, timeout, failed, interrupted, continued };
terminal_event terminal_wait(int timeout_ms);

// After `continued`: the terminal taken over again, whatever the shell did
// with it meanwhile, and its size read afresh.
void terminal_take_back();

const key_table& terminal_keys();
// Chooses the screen's character set by the locale; terminal_start does it
// too. Until then the screen is taken to be UTF-8.
void terminal_use_locale();
bool terminal_is_utf8();

// Code page 437 text in the terminal's character set: UTF-8 in a UTF-8
// locale; otherwise through iconv, with a plain substitute for what the
// charset lacks. Never a byte 0x80-0x9f outside UTF-8.
std::string terminal_text(std::string_view cp437);
// The same as DOS's console shows text: each control byte it does not act
// on (all but BEL, BS, TAB, LF, CR and ESC) drawn as its character.
std::string terminal_console_text(std::string_view cp437);
// The code page 437 byte of one typed character, -1 when the code page
// lacks it.
int terminal_character(std::string_view bytes);

} // namespace tovik::host
