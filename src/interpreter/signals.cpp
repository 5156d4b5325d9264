#include "interpreter/signals.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

#include "host/system.h"

namespace tovik::interpreter {

namespace {

volatile std::sig_atomic_t break_flag = 0;
volatile std::sig_atomic_t break_unechoed = 0;
volatile std::sig_atomic_t break_displayed = 0;

// Written only with every signal of interest blocked, read by handlers.
volatile std::sig_atomic_t terminal_changed = 0;
int terminal_fd = -1;
termios terminal_saved{};

void on_break(int) {
    break_flag = 1;
    break_unechoed = terminal_changed;
    break_displayed = 0;
}

// A broken pipe is reported by write() as EPIPE; a caught (rather than
// ignored) signal goes back to its default in the programs we start.
void on_broken_pipe(int) {}

void on_ending_signal(int signal_number) {
    if (terminal_changed != 0) {
        tcsetattr(terminal_fd, TCSANOW, &terminal_saved);
    }
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// No SA_RESTART: a waiting read ends at Ctrl-C.
void install(int signal_number, void (*handler)(int)) {
    host::set_signal_handler(signal_number, handler);
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&set, s);
    }
    return set;
}

} // namespace

void install_signal_handlers() {
    install(SIGINT, on_break);
    install(SIGPIPE, on_broken_pipe);
    for (int s : {SIGTERM, SIGHUP, SIGQUIT}) {
        // A signal ignored by whoever started us stays ignored.
        if (!host::signal_ignored(s)) {
            install(s, on_ending_signal);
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

void remember_terminal_mode(int fd, const termios& saved) {
    sigset_t set = ending_signals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &set, &previous);
    terminal_fd = fd;
    terminal_saved = saved;
    terminal_changed = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void forget_terminal_mode() {
    terminal_changed = 0;
}

scoped_terminal_mode::scoped_terminal_mode(int fd, void (*change)(termios&), int when)
    : fd_(fd), when_(when) {
    if (tcgetattr(fd, &saved_) != 0) {
        return;
    }
    termios ours = saved_;
    change(ours);
    remember_terminal_mode(fd, saved_);
    tcsetattr(fd, when, &ours);
    changed_ = true;
}

scoped_terminal_mode::~scoped_terminal_mode() {
    if (changed_) {
        tcsetattr(fd_, when_, &saved_);
        forget_terminal_mode();
    }
}

} // namespace tovik::interpreter
