#include "interpreter/batch.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "host/dos_drives.h"
#include "interpreter/command_line.h"
#include "interpreter/console.h"
#include "interpreter/file_access.h"
#include "interpreter/file_io.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

// ---------------------------------------------------------------------------
// The batch files being run
// ---------------------------------------------------------------------------

struct batch_file {
    std::string host_path;
    std::vector<std::string> parameters; // %0 first
    std::size_t shifted = 0;             // SHIFTs so far
    off_t offset = 0;                    // where the next line starts
    bool ended = false;
};

// Innermost last. A CALL nests a batch in the one that runs it.
std::vector<batch_file> batches;

// Set by CALL for the batch its line names.
bool calling = false;

// Lines batch files may still run, when bounded (limit_batch_lines).
std::optional<std::size_t> lines_left;

// A batch that calls itself without end would use up the stack; DOS runs
// out of memory at much the same depth.
constexpr std::size_t deepest_call = 64;

// The next line of a batch, read afresh from the file where the last one
// ended, as DOS does; without its line end. Empty at the end of the file or
// at a Ctrl-Z.
std::optional<std::string> next_line(batch_file& batch) {
    message failure = message::batch_missing;
    int fd = open_for_reading(batch.host_path, failure);
    if (fd < 0) {
        report(message::batch_missing);
        return std::nullopt;
    }
    std::optional<std::string> line;
    if (lseek(fd, batch.offset, SEEK_SET) == batch.offset) {
        const bool at_ctrl_z = read_text(
            fd, [] { return true; },
            [&](char c) {
                ++batch.offset;
                if (!line) {
                    line.emplace();
                }
                if (c == '\n') {
                    return false;
                }
                // The rest of a line too long is read past, not kept.
                if (line->size() < longest_line) {
                    *line += c;
                }
                return true;
            },
            512);
        if (at_ctrl_z) {
            batch.offset = lseek(fd, 0, SEEK_END);
        }
    }
    ::close(fd);
    if (line && !line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return line;
}

// %0 to %9, %% and %NAME% in a line of the innermost batch.
std::string expand_batch_text(std::string_view text) {
    const batch_file* batch = batches.empty() ? nullptr : &batches.back();
    std::string out;
    std::size_t i = 0;
    // A line of %1%1... stops at the longest line rather than growing on.
    while (i < text.size() && out.size() < longest_line) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        char next = text[i + 1];
        if (next == '%') {
            out += '%';
            i += 2;
        } else if (next >= '0' && next <= '9') {
            std::size_t k =
                (batch != nullptr ? batch->shifted : 0) + static_cast<std::size_t>(next - '0');
            if (batch != nullptr && k < batch->parameters.size()) {
                out += batch->parameters[k];
            }
            i += 2;
        } else {
            std::size_t close = text.find('%', i + 1);
            if (close == std::string_view::npos) {
                out += text.substr(i);
                break;
            }
            // Reuses the prompt's lookup: one %NAME% given alone.
            out += expand_variables(text.substr(i, close - i + 1));
            i = close + 1;
        }
    }
    out.resize(std::min(out.size(), longest_line));
    return out;
}

bool is_label_line(std::string_view line) {
    std::string_view text = trimmed(line);
    return !text.empty() && text[0] == ':';
}

// The name a label line or GOTO gives: up to the first blank, without the
// colon.
std::string label_name(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text[0] == ':') {
        text.remove_prefix(1);
    }
    text = trimmed(text);
    std::size_t end = text.find_first_of(" \t");
    return std::string(text.substr(0, end));
}

// After Ctrl-C: asks whether to end every batch being run. Only Y or N
// answers; the end of input is No. Ctrl-C again asks again.
void ask_to_terminate() {
    while (true) {
        clear_break();
        const char answer = ask(message_text(message::terminate_batch), "YN");
        const bool interrupted = break_requested();
        clear_break();
        if (answer == 'Y') {
            for (auto& batch : batches) {
                batch.ended = true;
            }
            return;
        }
        if (answer == 'N' || (answer == 0 && !interrupted)) {
            return;
        }
    }
}

int run_batch_line(std::string_view raw) {
    std::string_view line = trimmed(raw);
    bool quiet = !line.empty() && line[0] == '@';
    if (quiet) {
        line.remove_prefix(1);
    }
    if (interpreter_session().echo_on && !quiet && !trimmed(line).empty()) {
        put_line("");
        put(prompt_text());
        put_line(expand_batch_text(line));
        flush_output();
    }
    return run_command_line_with(line, expand_batch_text);
}

// Splits at blanks outside quotes, the quotes kept.
std::vector<std::string> split_keeping_quotes(std::string_view text, std::string_view breaks) {
    std::vector<std::string> words;
    std::string current;
    bool quoted = false;
    bool have = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        }
        if (!quoted && breaks.find(c) != std::string_view::npos) {
            if (have) {
                words.push_back(std::move(current));
                current.clear();
                have = false;
            }
            continue;
        }
        current += c;
        have = true;
    }
    if (have) {
        words.push_back(std::move(current));
    }
    return words;
}

} // namespace

void limit_batch_lines(std::size_t lines) {
    lines_left = lines;
}

bool is_batch_path(std::string_view host_path) {
    std::size_t slash = host_path.rfind('/');
    std::string_view name =
        slash == std::string_view::npos ? host_path : host_path.substr(slash + 1);
    return equal_ignoring_case(extension_of(name), "BAT");
}

bool in_batch() {
    return !batches.empty();
}

std::vector<std::string> batch_parameters(std::string_view name, std::string_view tail) {
    std::vector<std::string> parameters{std::string(name)};
    for (auto& w : split_keeping_quotes(tail, " \t,;=")) {
        parameters.push_back(std::move(w));
    }
    return parameters;
}

int run_batch(const std::string& host_path, std::vector<std::string> parameters) {
    bool called = calling;
    calling = false;
    if (!batches.empty() && !called) {
        batch_file& top = batches.back();
        top = batch_file{host_path, std::move(parameters), 0, 0, false};
        return 0;
    }
    if (batches.size() >= deepest_call) {
        report(message::batch_too_deep);
        return 1;
    }
    session& state = interpreter_session();
    bool outermost = batches.empty();
    bool echo_before = state.echo_on;
    if (outermost) {
        state.echo_on = true;
    }
    batches.push_back(batch_file{host_path, std::move(parameters), 0, 0, false});
    const std::size_t own = batches.size() - 1;
    int status = 0;
    while (!batches[own].ended && !state.exit_requested) {
        auto line = next_line(batches[own]);
        if (!line) {
            break;
        }
        if (is_label_line(*line)) {
            continue;
        }
        if (lines_left && (*lines_left)-- == 0) {
            lines_left = 0;
            for (auto& batch : batches) {
                batch.ended = true;
            }
            break;
        }
        state.program_broken = false;
        status = run_batch_line(*line);
        flush_output();
        if (break_requested() || state.program_broken) {
            state.program_broken = false;
            ask_to_terminate();
        }
    }
    // A batch that ended every batch (Ctrl-C answered Y) leaves its
    // callers ended too.
    batches.resize(own);
    if (outermost) {
        state.echo_on = echo_before;
    }
    return status;
}

// ---------------------------------------------------------------------------
// The commands
// ---------------------------------------------------------------------------

int call_command(invocation& in) {
    std::string_view line = trimmed(in.tail);
    if (line.empty()) {
        return 0;
    }
    calling = true;
    int status = run_command_line(line);
    calling = false;
    return status;
}

int goto_command(invocation& in) {
    if (batches.empty()) {
        return 0;
    }
    std::string wanted = label_name(in.tail);
    batch_file& batch = batches.back();
    batch_file search = batch;
    search.offset = 0;
    while (auto line = next_line(search)) {
        if (is_label_line(*line) && !wanted.empty() &&
            equal_ignoring_case(label_name(*line), wanted)) {
            batch.offset = search.offset;
            return 0;
        }
    }
    report(message::label_not_found);
    batch.ended = true;
    return 1;
}

int shift_command(invocation&) {
    if (!batches.empty()) {
        batch_file& batch = batches.back();
        if (batch.shifted < batch.parameters.size()) {
            ++batch.shifted;
        }
    }
    return 0;
}

int pause_command(invocation&) {
    wait_for_keypress(message_text(message::press_any_key));
    put_line("");
    return 0;
}

// IF [NOT] EXIST file command
// IF [NOT] ERRORLEVEL number command
// IF [NOT] string1==string2 command
int if_command(invocation& in) {
    std::string_view text = trimmed(in.tail);
    auto take_word = [&text](bool stop_at_equals) {
        text = trimmed(text);
        std::size_t end = 0;
        bool quoted = false;
        for (; end < text.size(); ++end) {
            char c = text[end];
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else if (!quoted && stop_at_equals && c == '=' && end + 1 < text.size() &&
                       text[end + 1] == '=') {
                break;
            }
        }
        std::string w(text.substr(0, end));
        text.remove_prefix(end);
        return w;
    };
    std::string first = take_word(true);
    bool negate = equal_ignoring_case(first, "NOT");
    if (negate) {
        first = take_word(true);
    }
    bool holds = false;
    text = trimmed(text);
    if (text.substr(0, 2) == "==") {
        text.remove_prefix(2);
        std::string second = take_word(false);
        if (first.empty() || (second.empty() && trimmed(text).empty())) {
            report(message::syntax_error);
            return 1;
        }
        holds = first == second;
    } else if (equal_ignoring_case(first, "EXIST")) {
        std::string name = take_word(false);
        if (name.empty()) {
            report(message::syntax_error);
            return 1;
        }
        std::string path = name;
        path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
        if (device_of(path) != dos_device::none) {
            holds = true;
        } else if (has_wildcards(path)) {
            split_path parts = split_last_name(path);
            auto dir = host_path_of(directory_path(parts.directory));
            if (dir && kind_of_host(*dir) == entry_kind::directory) {
                for (const auto& listed : host::list_dos_names(*dir)) {
                    if (listed.host_name[0] != '.' &&
                        matches_pattern(parts.name, listed.dos_name) &&
                        kind_of_host(host::join_host(*dir, listed.host_name)) ==
                            entry_kind::other) {
                        holds = true;
                        break;
                    }
                }
            }
        } else if (auto host_path = host_path_of(path)) {
            // As on DOS, a directory is no file: "dir\NUL" tells a directory.
            holds = kind_of_host(*host_path) == entry_kind::other;
        }
    } else if (equal_ignoring_case(first, "ERRORLEVEL")) {
        std::string number = take_word(false);
        char* end = nullptr;
        long level = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0') {
            report(message::syntax_error);
            return 1;
        }
        holds = interpreter_session().errorlevel >= level;
    } else {
        report(message::syntax_error);
        return 1;
    }
    std::string_view command = trimmed(text);
    if (command.empty()) {
        report(message::syntax_error);
        return 1;
    }
    if (holds == negate) {
        return 0;
    }
    return run_command_line(command);
}

// FOR %V IN (set) DO command; %%V in a batch file.
int for_command(invocation& in) {
    static bool running = false;
    if (running) {
        report(message::for_nested);
        return 1;
    }
    std::string_view text = trimmed(in.tail);
    // The variable: % and one character.
    if (text.size() < 2 || text[0] != '%' || text[1] == '%' || text[1] == ' ') {
        report(message::syntax_error);
        return 1;
    }
    std::string variable(text.substr(0, 2));
    text = trimmed(text.substr(2));
    if (text.size() < 2 || !equal_ignoring_case(text.substr(0, 2), "IN")) {
        report(message::syntax_error);
        return 1;
    }
    text = trimmed(text.substr(2));
    std::size_t close = text.find(')');
    if (text.empty() || text[0] != '(' || close == std::string_view::npos) {
        report(message::syntax_error);
        return 1;
    }
    std::string_view set = text.substr(1, close - 1);
    text = trimmed(text.substr(close + 1));
    if (text.size() < 3 || !equal_ignoring_case(text.substr(0, 2), "DO") ||
        (text[2] != ' ' && text[2] != '\t')) {
        report(message::syntax_error);
        return 1;
    }
    std::string_view command = trimmed(text.substr(2));
    if (command.empty()) {
        report(message::syntax_error);
        return 1;
    }
    // The set's words, each pattern turned into the files it matches.
    std::vector<std::string> values;
    for (auto& item : split_keeping_quotes(set, " \t,;=")) {
        if (!has_wildcards(item)) {
            values.push_back(std::move(item));
            continue;
        }
        split_path parts = split_last_name(item);
        auto dir = host_path_of(directory_path(parts.directory));
        if (!dir || kind_of_host(*dir) != entry_kind::directory) {
            continue;
        }
        std::vector<std::string> names;
        for (const auto& listed : host::list_dos_names(*dir)) {
            if (listed.host_name[0] != '.' && matches_pattern(parts.name, listed.dos_name) &&
                kind_of_host(host::join_host(*dir, listed.host_name)) == entry_kind::other) {
                names.push_back(parts.directory + listed.dos_name);
            }
        }
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return compare_names(a, b) < 0;
        });
        values.insert(values.end(), names.begin(), names.end());
    }
    int status = 0;
    running = true;
    interpreter_session().program_broken = false;
    for (const auto& value : values) {
        std::string line;
        for (std::size_t k = 0; k < command.size();) {
            if (command.substr(k, 2) == variable) {
                line += value;
                k += 2;
            } else {
                line += command[k++];
            }
        }
        status = run_command_line(line);
        if (break_requested() || interpreter_session().program_broken ||
            interpreter_session().exit_requested || (!batches.empty() && batches.back().ended)) {
            break;
        }
    }
    running = false;
    return status;
}

} // namespace tovik::interpreter
