// Ctrl-C and the terminal mode. Ctrl-C ends the running internal command,
// not the interpreter: the handler only raises a flag that the commands
// look at between steps, and blocking reads return early because the
// handler is installed without restarting them.
#pragma once

#include <termios.h>

namespace tovik::interpreter {

void install_signal_handlers();

// True once Ctrl-C was pressed since the last clear_break().
bool break_requested();
void clear_break();

// Whether the last Ctrl-C came while the interpreter had the terminal's echo
// off (at the prompt, or waiting for a key), so that the terminal did not
// show it.
bool break_came_unechoed();

// True once for each Ctrl-C (until clear_break()): the first to show that
// Ctrl-C on the screen does so, the others leave it.
bool take_break_display();

// The terminal whose mode is changed for one key press. Its saved mode is
// put back by forget_terminal_mode(), or by the handler of a signal that
// ends the interpreter meanwhile.
void remember_terminal_mode(int fd, const termios& saved);
void forget_terminal_mode();

// A terminal's mode changed for a scope: `change` makes the new mode from
// the one the terminal has, set on construction and put back on
// destruction (or by the handler of a signal that ends the interpreter
// meanwhile). Nothing is changed when fd is no terminal; `when` is
// tcsetattr's.
class scoped_terminal_mode {
  public:
    scoped_terminal_mode(int fd, void (*change)(termios&), int when = TCSANOW);
    scoped_terminal_mode(const scoped_terminal_mode&) = delete;
    scoped_terminal_mode& operator=(const scoped_terminal_mode&) = delete;
    ~scoped_terminal_mode();

    // Whether the mode was changed.
    bool changed() const { return changed_; }

  private:
    int fd_;
    int when_;
    termios saved_{};
    bool changed_ = false;
};

} // namespace tovik::interpreter
