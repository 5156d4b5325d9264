// The console's input: the waits for a key, lines read a byte at a time,
// and the answers to questions.
#include "interpreter/console.h"

#include <optional>
#include <string>
#include <string_view>

#include "dos/codepage.h"
#include "host/console_io.h"
#include "host/terminal.h"
#include "interpreter/console_detail.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

// Shows `prompt` and waits for one key on a terminal, in non-canonical mode
// for that key only. The prompt goes out once the terminal no longer echoes:
// a key pressed the moment it shows (Ctrl-C above all) is not echoed by the
// terminal as well. False at Ctrl-C or when no key can be read.
bool one_key_from(int fd, std::string_view prompt) {
    bool pressed = false;
    {
        host::scoped_terminal_mode one_key(fd, host::terminal_mode::one_key);
        if (!write_until_break(host::standard_output, prompt) || !one_key.changed()) {
            return false;
        }
        char key = 0;
        pressed = read_input_byte(fd, key) == input_byte::got;
    }
    return pressed && !break_requested();
}

} // namespace

bool wait_for_key(std::string_view prompt) {
    const host::unique_fd keyboard = host::open_controlling_terminal();
    if (keyboard.get() < 0) {
        write_until_break(host::standard_output, prompt);
        return false;
    }
    return one_key_from(keyboard.get(), prompt);
}

input_byte read_input_byte(int fd, char& byte, int timeout_ms) {
    return host::read_byte_waiting(fd, byte, timeout_ms, break_requested);
}

namespace {

std::size_t typed_ahead = 0;

} // namespace

void note_typed_ahead(std::size_t bytes) {
    typed_ahead = bytes;
}

void echo_typed_ahead(char c) {
    if (typed_ahead == 0) {
        return;
    }
    --typed_ahead;
    std::string shown;
    if (c == '\n') {
        shown = "\r\n";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        shown = {'^', static_cast<char>(c + 0x40)};
    } else {
        shown = std::string(1, c);
    }
    flush_output();
    write_until_break(host::is_terminal(host::standard_output) ? host::standard_output
                                                               : host::standard_input,
                      shown);
}

std::optional<std::string> read_input_line() {
    std::string line;
    while (true) {
        char c = 0;
        const input_byte got = read_input_byte(host::standard_input, c);
        if (got == input_byte::ended && !line.empty()) {
            break;
        }
        if (got != input_byte::got) {
            return std::nullopt;
        }
        echo_typed_ahead(c);
        if (c == '\n') {
            break;
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

bool wait_for_keypress(std::string_view prompt) {
    flush_output();
    if (!host::is_terminal(host::standard_input)) {
        write_until_break(host::standard_output, prompt);
        return read_input_line().has_value();
    }
    return one_key_from(host::standard_input, prompt);
}

namespace {

// Asks `question` and reads one key from the terminal on standard input,
// unechoed and without waiting for Return: the letter in upper case, or 0
// at the end of input (Ctrl-D, Ctrl-Z) or at Ctrl-C. The question goes out
// once the terminal no longer takes whole lines, so that a key pressed the
// moment it shows is this answer. A key that sends a sequence (an arrow)
// is taken whole, so that none of it is left for the next reader.
char one_key_answer(std::string_view question, std::string_view answers) {
    const host::scoped_terminal_mode one_key(host::standard_input, host::terminal_mode::one_key);
    put(question);
    put(" ");
    flush_output();
    while (true) {
        char key = 0;
        if (read_input_byte(host::standard_input, key) != input_byte::got || break_requested()) {
            return 0;
        }
        if (typed_ahead > 0) {
            --typed_ahead; // echoed below, as the answer
        }
        if (key == '\x04' || key == '\x1a') {
            return 0;
        }
        if (key == '\x1b') {
            char rest = 0;
            while (read_input_byte(host::standard_input, rest, 50) == input_byte::got) {
            }
        }
        const char letter = host::dos_upper(key);
        if (answers.empty() || (letter != '\0' && answers.find(letter) != std::string_view::npos)) {
            // The letter, as typed; no other byte of the terminal's own.
            if (key > 0x20 && key < 0x7f) {
                put(std::string_view(&key, 1));
            }
            return letter;
        }
        flush_output();
        write_until_break(host::standard_output, "\a");
    }
}

// The first letter of a line of answer.
char first_letter(std::string_view answer) {
    for (char c : answer) {
        if (c != ' ' && c != '\t') {
            return host::dos_upper(c);
        }
    }
    return 0;
}

} // namespace

char ask(std::string_view question, std::string_view answers) {
    if (!host::is_terminal(host::standard_input)) {
        return ask_line(question);
    }
    flush_output();
    const char answer = one_key_answer(question, answers);
    if (answer == 0 && break_requested()) {
        show_break();
    } else {
        put_line("");
        flush_output();
    }
    return answer;
}

char ask_line(std::string_view question) {
    put(question);
    put(" ");
    flush_output();
    auto answer = read_input_line();
    if (!answer) {
        if (break_requested()) {
            show_break();
        } else {
            put_line("");
        }
        return 0;
    }
    if (!host::is_terminal(host::standard_input)) {
        // Show what was answered, as a typed answer would show.
        put_line(host::utf8_to_cp437(*answer));
    }
    return first_letter(*answer);
}

} // namespace tovik::interpreter
