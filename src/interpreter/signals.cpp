#include "interpreter/signals.h"

#include <algorithm>
#include <array>
#include <csignal>

#include "host/console_io.h"
#include "host/system.h"
#include "host/terminal.h"

namespace tovik::interpreter {

namespace {

volatile std::sig_atomic_t break_flag = 0;
volatile std::sig_atomic_t break_unechoed = 0;
volatile std::sig_atomic_t break_displayed = 0;

void on_break(int) {
    break_flag = 1;
    break_unechoed = host::terminal_mode_changed() ? 1 : 0;
    break_displayed = 0;
}

// The keypad's normal mode while the prompt has the terminal send its
// application keys, for the signals that end the interpreter.
std::array<char, 32> keypad_off_bytes{};
volatile std::sig_atomic_t keypad_off_size = 0;
int keypad_fd = -1;

constexpr std::array<int, 3> ending_signals{SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, 3> mode_restorers{};

extern "C" void keypad_off_and_end(int signal_number) {
    if (keypad_off_size > 0) {
        host::write_all(keypad_fd,
                        {keypad_off_bytes.data(), static_cast<std::size_t>(keypad_off_size)});
        keypad_off_size = 0;
    }
    for (std::size_t k = 0; k < ending_signals.size(); ++k) {
        if (ending_signals[k] == signal_number && mode_restorers[k].sa_handler != SIG_DFL &&
            mode_restorers[k].sa_handler != SIG_IGN) {
            mode_restorers[k].sa_handler(signal_number);
        }
    }
}

} // namespace

void keypad_on_until_end(int fd, std::string_view off) {
    const host::blocked_signals held{SIGTERM, SIGHUP, SIGQUIT};
    keypad_fd = fd;
    const std::size_t size = std::min(off.size(), keypad_off_bytes.size());
    off.copy(keypad_off_bytes.data(), size);
    keypad_off_size = static_cast<std::sig_atomic_t>(size);
}

void keypad_off_at_end_no_longer() {
    keypad_off_size = 0;
}

void install_signal_handlers() {
    // No SA_RESTART: a waiting read ends at Ctrl-C.
    host::set_signal_handler(SIGINT, on_break);
    // A caught (rather than ignored) SIGPIPE goes back to its default in
    // the programs we start.
    host::fail_writes_to_broken_pipes(host::ignored_pipe_signal::reset_for_children);
    host::restore_terminal_mode_at_end();
    for (std::size_t k = 0; k < ending_signals.size(); ++k) {
        if (!host::signal_ignored(ending_signals[k])) {
            host::set_signal_handler(ending_signals[k], keypad_off_and_end, 0, &mode_restorers[k]);
        }
    }
}

bool break_requested() {
    return break_flag != 0;
}

void clear_break() {
    break_flag = 0;
    break_unechoed = 0;
    break_displayed = 0;
}

bool break_came_unechoed() {
    return break_unechoed != 0;
}

bool take_break_display() {
    if (break_displayed != 0) {
        return false;
    }
    break_displayed = 1;
    return true;
}

} // namespace tovik::interpreter
