#include "interpreter/signals.h"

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

} // namespace

void install_signal_handlers() {
    // No SA_RESTART: a waiting read ends at Ctrl-C.
    host::set_signal_handler(SIGINT, on_break);
    // A caught (rather than ignored) SIGPIPE goes back to its default in
    // the programs we start.
    host::fail_writes_to_broken_pipes(host::ignored_pipe_signal::reset_for_children);
    host::restore_terminal_mode_at_end();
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
