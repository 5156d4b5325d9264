// command.com: the command interpreter of the DOS layer.
//
//   command.com /c LINE...   runs one line (the words after /c joined with
//                            blanks) and exits with its status
//   command.com /k LINE...   runs the line, then goes on at the prompt
//   command.com              reads lines at a "C:\WORK>" prompt until EXIT
//                            or the end of input
//   command.com /?           shows how to use it
//
// Only lines typed at the prompt have their %NAME% references replaced: a
// line given with /c or /k is run as its caller built it, so that a file
// name holding "%" that a program puts in it names that very file.
//
// Whichever way it ends, it hands its current directory back to the
// program that started it, so that a CD moves that program too.
#include <cstdlib>
#include <string>

#include "dos/codepage.h"
#include "host/child.h"
#include "host/console_io.h"
#include "host/directory_scan.h"
#include "host/dos_drives.h"
#include "interpreter/command_line.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/names.h"
#include "interpreter/prompt_input.h"
#include "interpreter/signals.h"

namespace {

using namespace tovik;
using namespace tovik::interpreter;

[[noreturn]] void leave(int status) {
    flush_output();
    host::hand_back_current_directory();
    std::exit(status & 0xFF);
}

int run_prompt() {
    session& state = interpreter_session();
    bool typed = host::is_terminal(host::standard_input);
    bool after_command = false;
    while (!state.exit_requested) {
        // Cleared before the prompt shows: a Ctrl-C typed once it is shown
        // must end this read, not be forgotten.
        clear_break();
        // DOS writes a blank line before the prompt that follows a command,
        // unless the command cleared the screen.
        if (after_command && state.echo_on && !state.screen_cleared) {
            put_line("");
        }
        state.screen_cleared = false;
        std::string prompt = state.echo_on ? prompt_text() : std::string();
        if (!typed) {
            put(prompt);
            flush_output();
        }
        // Typed lines are edited as in the browser, with a history; the
        // prompt is shown once the terminal is ready for the keys.
        auto line = typed ? read_prompt_line(prompt) : read_input_line();
        if (!line) {
            if (break_requested()) {
                // Ctrl-C at the prompt: "^C" after the line, and a fresh
                // prompt on the next.
                show_break();
                after_command = false;
                continue;
            }
            if (state.echo_on) {
                put_line("");
            }
            break;
        }
        if (!typed && !host::fits_cp437(*line)) {
            // A character code page 437 lacks would reach DOS as "?", a
            // wildcard: the line names something else, and is not run.
            if (state.echo_on) {
                put_line("");
            }
            report(message::not_in_code_page);
            after_command = true;
            continue;
        }
        std::string dos_line = typed ? *line : host::utf8_to_cp437(*line);
        if (!typed && state.echo_on) {
            // Input that is not typed is not echoed: show the line run.
            put_line(dos_line);
        }
        run_command_line(dos_line, true);
        after_command = dos_line.find_first_not_of(" \t") != std::string::npos;
        if (break_requested()) {
            show_break();
        }
        clear_break();
        open_output();
    }
    return state.exit_requested ? state.exit_status : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything can start a program: the hand-back descriptor must
    // not reach the programs this interpreter runs.
    host::take_handback_descriptor();
    host::allow_reading_in_parts(true);
    install_signal_handlers();
    open_output();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "/?") {
            put_message(message::usage_command);
            leave(0);
        }
        char letter = arg.size() >= 2 && arg[0] == '/' ? upper_dos(arg[1]) : '\0';
        if (letter == 'C' || letter == 'K') {
            std::string line = arg.substr(2);
            for (int k = i + 1; k < argc; ++k) {
                if (!line.empty()) {
                    line += ' ';
                }
                line += argv[k];
            }
            // A character code page 437 lacks would reach DOS as "?", a
            // wildcard: the line names something else, and is not run.
            if (!host::fits_cp437(line)) {
                report(message::not_in_code_page);
                leave(1);
            }
            int status = run_command_line(host::utf8_to_cp437(line));
            if (letter == 'C' || interpreter_session().exit_requested) {
                leave(status);
            }
            break;
        }
    }
    leave(run_prompt());
}
