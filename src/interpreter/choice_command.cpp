// CHOICE: waits for one key of a list, without Return, and leaves its
// position in the list as the ERRORLEVEL, which the menus of batch files
// are built on.
//
//   CHOICE [/C[:]keys] [/N] [/S] [/T[:]c,nn] [text]
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "host/console_io.h"
#include "host/system.h"
#include "host/terminal.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/names.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

struct choice_options {
    std::string keys = "YN";
    bool show_keys = true;
    bool case_sensitive = false;
    std::optional<char> default_key;
    int timeout_seconds = 0;
    std::string text;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// What CHOICE's words give before their values are checked.
struct choice_words {
    std::optional<std::string> keys;    // /C
    std::optional<std::string> timeout; // /T
    std::string_view text;              // as typed, from its first word to its last
};

// One switch, set on the options or kept in the words. Reported when it
// is none of CHOICE's.
bool take_choice_switch(std::string_view word, choice_options& options, choice_words& words) {
    char letter = word.size() > 1 ? upper_dos(word[1]) : '\0';
    std::string value(word.substr(word.size() > 1 ? 2 : 1));
    if (!value.empty() && value[0] == ':' && (letter == 'C' || letter == 'T')) {
        value.erase(0, 1);
    }
    if (letter == 'C') {
        words.keys = value;
    } else if (letter == 'T') {
        words.timeout = value;
    } else if (letter == 'N' && value.empty()) {
        options.show_keys = false;
    } else if (letter == 'S' && value.empty()) {
        options.case_sensitive = true;
    } else {
        report(message::invalid_switch, word);
        return false;
    }
    return true;
}

// The words of the tail: switches wherever they stand, and one text.
// Reported on failure.
bool read_choice_words(std::string_view tail, choice_options& options, choice_words& words) {
    std::size_t text_begin = std::string_view::npos;
    std::size_t text_end = 0;
    bool switch_after_text = false;
    std::size_t at = 0;
    while (at < tail.size()) {
        while (at < tail.size() && is_blank(tail[at])) {
            ++at;
        }
        if (at >= tail.size()) {
            break;
        }
        std::size_t begin = at;
        bool quoted = false;
        while (at < tail.size() && (quoted || !is_blank(tail[at]))) {
            quoted = tail[at] == '"' ? !quoted : quoted;
            ++at;
        }
        std::string_view word = tail.substr(begin, at - begin);
        if (word[0] != '/') {
            if (switch_after_text) {
                report(message::choice_one_text);
                return false;
            }
            text_begin = std::min(text_begin, begin);
            text_end = at;
            continue;
        }
        switch_after_text = text_begin != std::string_view::npos;
        if (!take_choice_switch(word, options, words)) {
            return false;
        }
    }
    if (text_begin != std::string_view::npos) {
        words.text = tail.substr(text_begin, text_end - text_begin);
    }
    return true;
}

// /T's value, c,nn: one key of the list, a comma, and up to 99 seconds.
// Reported when it is not that.
bool take_choice_timeout(const std::string& t, choice_options& options) {
    std::string seconds = t.size() > 2 ? t.substr(2) : "";
    if (t.size() < 3 || t[1] != ',' || seconds.size() > 2 ||
        seconds.find_first_not_of("0123456789") != std::string::npos) {
        report(message::choice_timeout_syntax);
        return false;
    }
    char key = options.case_sensitive ? t[0] : upper_dos(t[0]);
    if (options.keys.find(key) == std::string::npos) {
        report(message::choice_default_not_listed);
        return false;
    }
    options.default_key = key;
    options.timeout_seconds = std::stoi(seconds);
    return true;
}

// CHOICE's tail as its options; the text's quotes are taken off when it is
// one quoted word, which is how a text holds a "/". Reported on failure.
bool read_choice_options(std::string_view tail, choice_options& options) {
    choice_words words;
    if (!read_choice_words(tail, options, words)) {
        return false;
    }
    if (words.keys) {
        if (words.keys->empty() || words.keys->find('"') != std::string::npos) {
            report(message::choice_keys_syntax);
            return false;
        }
        options.keys = *words.keys;
    }
    if (!options.case_sensitive) {
        options.keys = upper_dos(options.keys);
    }
    if (words.timeout && !take_choice_timeout(*words.timeout, options)) {
        return false;
    }
    std::string_view text = words.text;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
        text.find('"', 1) == text.size() - 1) {
        text = text.substr(1, text.size() - 2);
    }
    options.text = text;
    return true;
}

// "text [Y,N]?", or the text alone with /N.
std::string choice_prompt(const choice_options& options) {
    std::string prompt = options.text;
    if (options.show_keys) {
        if (!prompt.empty()) {
            prompt += ' ';
        }
        prompt += '[';
        for (std::size_t k = 0; k < options.keys.size(); ++k) {
            if (k > 0) {
                prompt += ',';
            }
            prompt += options.keys[k];
        }
        prompt += "]?";
    }
    return prompt;
}

// How the wait for a key of the list ended.
enum class choice_end { chosen, timed_out, stopped };

// Reads keys until one of the list comes, ringing the bell at any other.
// Typed keys are read one at a time, unechoed; input that is not typed
// gives its bytes in turn, its line ends passed over and a Ctrl-Z ending
// it, as a DOS text file ends. The time-out runs from the start of the wait.
// The prompt goes out once the terminal no longer echoes, so that a key
// pressed the moment it shows is read as an answer, not echoed.
choice_end wait_for_choice(const choice_options& options, std::size_t& position) {
    const bool typed = host::is_terminal(host::standard_input);
    const host::scoped_terminal_mode one_key(host::standard_input, host::terminal_mode::one_key);
    put(choice_prompt(options));
    flush_output();
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(options.timeout_seconds);
    bool input_ended = false;
    while (true) {
        int wait_ms = -1;
        if (options.default_key) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
        }
        char key = 0;
        input_byte got = input_byte::timed_out;
        if (input_ended) {
            // Nothing more can come: only the time-out is left to wait for.
            if (wait_ms > 0) {
                host::pause_for(wait_ms);
            }
            got = break_requested() ? input_byte::stopped : input_byte::timed_out;
        } else {
            got = read_input_byte(host::standard_input, key, wait_ms);
        }
        if (got == input_byte::timed_out && options.default_key) {
            position = options.keys.find(*options.default_key);
            return choice_end::timed_out;
        }
        if (got == input_byte::ended || (!typed && got == input_byte::got && key == '\x1a')) {
            input_ended = true;
            if (!options.default_key) {
                return choice_end::stopped;
            }
            continue;
        }
        if (got != input_byte::got) {
            return choice_end::stopped;
        }
        if (!typed && (key == '\r' || key == '\n')) {
            continue;
        }
        char wanted = options.case_sensitive ? key : upper_dos(key);
        if (std::size_t found = options.keys.find(wanted);
            key != '\0' && found != std::string::npos) {
            position = found;
            return choice_end::chosen;
        }
        put_bytes("\a");
        flush_output();
    }
}

} // namespace

int choice_command(invocation& in) {
    choice_options options;
    if (!read_choice_options(in.tail, options)) {
        return 255;
    }
    std::size_t position = 0;
    choice_end end = wait_for_choice(options, position);
    if (end == choice_end::stopped) {
        // Ctrl-C: ERRORLEVEL 0, and a batch asks whether to go on. The end
        // of input, which no key follows, ends every batch: asked, it would
        // take No, and a menu that goes back to its CHOICE would never end.
        const bool interrupted = break_requested();
        if (interrupted) {
            show_break();
        } else {
            put_line("");
        }
        interpreter_session().program_broken = true;
        interpreter_session().keyboard_ended = !interrupted;
        return 0;
    }
    put_line(std::string(1, options.keys[position]));
    return static_cast<int>(position) + 1;
}

} // namespace tovik::interpreter
