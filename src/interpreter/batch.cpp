#include "interpreter/batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>

#include "host/dos_drives.h"
#include "host/file_system.h"
#include "host/owned.h"
#include "interpreter/command_line.h"
#include "interpreter/console.h"
#include "interpreter/file_access.h"
#include "interpreter/file_io.h"
#include "interpreter/file_search.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

// ---------------------------------------------------------------------------
// The batch files being run
// ---------------------------------------------------------------------------

// A batch file kept open while it runs, with a block of its bytes. DOS
// reads each line afresh from the file, so a batch that rewrites itself, or
// is changed while it runs, goes on with what the file holds now: before
// each line the file is looked at again by name, and the block is kept only
// while the file is the same one, of the same size and times. A block read
// so soon after the file's last change that a further change could leave
// its times as they were is read again for every line.
class batch_source {
  public:
    explicit batch_source(std::string host_path) : host_path_(std::move(host_path)) {}

    // The line that starts at `offset`, without its line end, `offset`
    // moved past it; empty at the end of the file or at a Ctrl-Z, after
    // which `offset` is the file's end. `look_again` checks the file by
    // name first; a run of reads with nothing run between them needs it
    // only once.
    std::optional<std::string> line_at(std::int64_t& offset, bool look_again) {
        if (look_again && !look_at_file()) {
            report(message::batch_missing);
            return std::nullopt;
        }
        std::optional<std::string> line;
        while (true) {
            const auto end = block_at_ + static_cast<std::int64_t>(block_.size());
            if ((offset < block_at_ || offset >= end) && !read_block(offset)) {
                break;
            }
            std::string_view rest(block_);
            rest.remove_prefix(static_cast<std::size_t>(offset - block_at_));
            const std::size_t stop = rest.find_first_of("\n\x1a");
            if (stop != 0 || rest[0] == '\n') {
                if (!line) {
                    line.emplace();
                }
                // The rest of a line too long is read past, not kept.
                const std::string_view part = rest.substr(0, stop);
                line->append(part.substr(0, longest_line - std::min(line->size(), longest_line)));
            }
            if (stop == std::string_view::npos) {
                offset += static_cast<std::int64_t>(rest.size());
                continue;
            }
            if (rest[stop] == '\n') {
                offset += static_cast<std::int64_t>(stop + 1);
            } else {
                offset = std::max(offset, static_cast<std::int64_t>(seen_.size));
            }
            break;
        }
        if (line && !line->empty() && line->back() == '\r') {
            line->pop_back();
        }
        return line;
    }

  private:
    // False when the file is gone or can no longer be read. Keeps the open
    // file while the name still leads to it, and the block while nothing
    // shows a change.
    bool look_at_file() {
        auto now = host::status_of(host_path_);
        if (!now) {
            close();
            return false;
        }
        const bool same_file = fd_.get() >= 0 && now->same_entry(seen_);
        const bool unchanged = same_file && now->size == seen_.size && now->kind == seen_.kind &&
                               now->mode == seen_.mode && now->modified == seen_.modified &&
                               now->changed == seen_.changed;
        if (!unchanged || !block_kept_) {
            block_.clear();
        }
        if (!same_file) {
            close();
            message failure = message::batch_missing;
            fd_.reset(open_for_reading(host_path_, failure));
            now = fd_.get() < 0 ? std::nullopt : host::status_of(fd_.get());
            if (!now) {
                close();
                return false;
            }
        }
        seen_ = *now;
        return true;
    }

    // Reads the block that starts at `offset`; false at the end of the file
    // or when it cannot be read.
    bool read_block(std::int64_t offset) {
        block_.clear();
        block_at_ = offset;
        if (fd_.get() < 0) {
            return false;
        }
        // A block read soon after the last change is not kept.
        block_kept_ = changed_long_ago(std::max(seen_.modified.seconds, seen_.changed.seconds));
        block_.resize(block_kept_ ? 64 * 1024 : 512);
        std::ptrdiff_t n = host::read_at(fd_.get(), block_.data(), block_.size(), offset);
        block_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return n > 0;
    }

    void close() {
        fd_.reset();
        block_.clear();
    }

    std::string host_path_;
    host::unique_fd fd_;
    host::file_status seen_;
    std::string block_;
    std::int64_t block_at_ = 0;
    bool block_kept_ = false;
};

struct batch_file {
    batch_source source;
    std::vector<std::string> parameters; // %0 first
    std::size_t shifted = 0;             // SHIFTs so far
    std::int64_t offset = 0;             // where the next line starts
    // Set by ask_to_terminate and by a GOTO that finds no label. run_batch looks at it before it
    // reads another line, so the line being run still finishes.
    bool ended = false;
};

// Innermost last. A CALL nests a batch in the one that runs it.
std::vector<batch_file> batches;

// Lines batch files may still run, when bounded (limit_batch_lines).
std::optional<std::size_t> lines_left;

// A batch that calls itself without end would use up the stack; DOS runs
// out of memory at much the same depth.
constexpr std::size_t deepest_call = 64;

// The next line of a batch, from where the last one ended.
std::optional<std::string> next_line(batch_file& batch) {
    return batch.source.line_at(batch.offset, true);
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
    // Trimmed a second time for blanks between the colon and the name, so ": again" and ":again"
    // give the same label.
    text = trimmed(text);
    std::size_t end = text.find_first_of(" \t");
    return std::string(text.substr(0, end));
}

// After Ctrl-C: asks whether to end every batch being run. Only Y or N
// answers; the end of input is No. Ctrl-C again asks again.
void ask_to_terminate() {
    show_break();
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
    // The echo shows the line with its parameters filled in and without the @, whereas the line
    // handed on below is still unexpanded and gets the expander along with it.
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
            // Switched before the test for a break, and the quote itself is kept: with a blank as
            // the break, a "b c" d gives three words, the second still in its quotes. A quote left
            // open runs to the end of the text.
            quoted = !quoted;
        }
        if (!quoted && breaks.find(c) != std::string_view::npos) {
            // Breaks in a row make no empty word: "a,,b" split at commas gives "a" and "b".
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
    // Only the last part of the path is judged, so a dot in a directory's name is not taken for
    // the start of an extension.
    std::size_t slash = host_path.rfind('/');
    std::string_view name =
        slash == std::string_view::npos ? host_path : host_path.substr(slash + 1);
    return equal_ignoring_case(extension_of(name), "BAT");
}

bool in_batch() {
    return !batches.empty();
}

// The name becomes %0 and the words of the tail %1 onwards. Commas, semicolons and equals signs
// part words as blanks do, so "a=b" arrives as two parameters.
std::vector<std::string> batch_parameters(std::string_view name, std::string_view tail) {
    std::vector<std::string> parameters{std::string(name)};
    for (auto& w : split_keeping_quotes(tail, " \t,;=")) {
        parameters.push_back(std::move(w));
    }
    return parameters;
}

int run_batch(const std::string& host_path, std::vector<std::string> parameters, bool called) {
    if (!batches.empty() && !called) {
        batch_file& top = batches.back();
        top = batch_file{batch_source(host_path), std::move(parameters), 0, 0, false};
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
    batches.push_back(batch_file{batch_source(host_path), std::move(parameters), 0, 0, false});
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
            if (std::exchange(state.keyboard_ended, false)) {
                for (auto& batch : batches) {
                    batch.ended = true;
                }
            } else {
                ask_to_terminate();
            }
        }
    }
    // A batch that ended every batch (Ctrl-C answered Y) leaves its
    // callers ended too.
    batches.erase(batches.begin() + static_cast<std::ptrdiff_t>(own), batches.end());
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
    line_context called = in.context;
    called.called = true;
    return run_command_line(line, false, called);
}

int goto_command(invocation& in) {
    if (batches.empty()) {
        return 0;
    }
    std::string wanted = label_name(in.tail);
    batch_file& batch = batches.back();
    std::int64_t offset = 0;
    bool first = true;
    while (auto line = batch.source.line_at(offset, std::exchange(first, false))) {
        if (is_label_line(*line) && !wanted.empty() &&
            equal_ignoring_case(label_name(*line), wanted)) {
            batch.offset = offset;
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
        // The count stops at the number of parameters, where %0 to %9 are all empty already. Note
        // that SHIFT moves %0 as well: after the first one it gives what was %1.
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

// ---------------------------------------------------------------------------
// IF and FOR read their words as DOS's parser does: split at its delimiters
// (blanks, tabs, ",", ";" and "="), quotes no different from other
// characters.
// ---------------------------------------------------------------------------

namespace {

bool is_dos_delimiter(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=';
}

std::string_view skip_delimiters(std::string_view text) {
    while (!text.empty() && is_dos_delimiter(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// The word at the start of `text` (delimiters skipped first), taken off it.
std::string_view take_token(std::string_view& text) {
    text = skip_delimiters(text);
    std::size_t end = 0;
    while (end < text.size() && !is_dos_delimiter(text[end])) {
        ++end;
    }
    std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

// Takes the keyword off `text` when it is its next word.
bool take_keyword(std::string_view& text, std::string_view keyword) {
    std::string_view rest = text;
    if (equal_ignoring_case(take_token(rest), keyword)) {
        text = rest;
        return true;
    }
    return false;
}

// The files (no directory, no hidden entry) a pattern matches, by name,
// each with the pattern's directory part before it.
std::vector<std::string> files_matching(std::string_view pattern) {
    std::vector<found_entry> found;
    find_entries(pattern, found);
    const std::string directory = split_last_name(pattern).directory;
    std::vector<std::string> names;
    for (const auto& entry : found) {
        // A link to nothing is no file either.
        if (!entry.is_directory && kind_of_host(entry.host_path) == entry_kind::other) {
            names.push_back(directory + entry.dos_name);
        }
    }
    return names;
}

bool exists_as_file(std::string path) {
    path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
    if (device_of(path) != dos_device::none) {
        return true;
    }
    if (has_wildcards(path)) {
        return !files_matching(path).empty();
    }
    // As on DOS, a directory is no file: "dir\NUL" tells a directory.
    auto host_path = host_path_of(path);
    return host_path && kind_of_host(*host_path) == entry_kind::other;
}

// The condition of an IF, taken off the front of `text`; empty at a syntax
// error. Its first string ends at a delimiter; what stands between it and
// the next "==" is passed over, as DOS passes it over, so that
// IF "a=="a and IF a "== a hold.
std::optional<bool> take_condition(std::string_view& text) {
    if (take_keyword(text, "ERRORLEVEL")) {
        std::string_view number = take_token(text);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos ||
            number.size() > 5) {
            return std::nullopt;
        }
        return interpreter_session().errorlevel >= std::stoi(std::string(number));
    }
    if (take_keyword(text, "EXIST")) {
        std::string_view name = take_token(text);
        if (name.empty()) {
            return std::nullopt;
        }
        return exists_as_file(std::string(name));
    }
    std::string_view first = take_token(text);
    std::size_t equals = text.find('=');
    if (first.empty() || equals == std::string_view::npos || equals + 1 >= text.size() ||
        text[equals + 1] != '=') {
        return std::nullopt;
    }
    text.remove_prefix(equals + 2);
    return take_token(text) == first;
}

} // namespace

// IF [NOT] EXIST file command
// IF [NOT] ERRORLEVEL number command
// IF [NOT] string1==string2 command
int if_command(invocation& in) {
    std::string_view text = in.tail;
    bool negate = take_keyword(text, "NOT");
    std::optional<bool> holds = take_condition(text);
    std::string_view command = trimmed(skip_delimiters(text));
    if (!holds || command.empty()) {
        report(message::syntax_error);
        return 1;
    }
    if (*holds == negate) {
        return 0;
    }
    return run_command_line(command, false, in.context);
}

namespace {

struct for_loop {
    std::string variable; // "%" and its letter
    std::string_view set;
    std::string_view command;
};

// FOR %V IN (set) DO command, the words parted by any of DOS's delimiters.
std::optional<for_loop> read_for(std::string_view text) {
    for_loop loop;
    text = skip_delimiters(text);
    if (text.size() < 2 || text[0] != '%' || text[1] == '%' || is_dos_delimiter(text[1])) {
        return std::nullopt;
    }
    loop.variable = std::string(text.substr(0, 2));
    text = skip_delimiters(text.substr(2));
    if (text.size() < 2 || !equal_ignoring_case(text.substr(0, 2), "IN")) {
        return std::nullopt;
    }
    text = skip_delimiters(text.substr(2));
    std::size_t close = text.find(')');
    if (text.empty() || text[0] != '(' || close == std::string_view::npos) {
        return std::nullopt;
    }
    loop.set = text.substr(1, close - 1);
    text = skip_delimiters(text.substr(close + 1));
    if (text.size() < 3 || !equal_ignoring_case(text.substr(0, 2), "DO") ||
        !is_dos_delimiter(text[2])) {
        return std::nullopt;
    }
    loop.command = trimmed(skip_delimiters(text.substr(2)));
    if (loop.command.empty()) {
        return std::nullopt;
    }
    return loop;
}

// The set's words, each pattern turned into the files it matches.
std::vector<std::string> for_values(std::string_view set) {
    std::vector<std::string> values;
    for (auto& item : split_keeping_quotes(set, " \t,;=")) {
        if (!has_wildcards(item)) {
            values.push_back(std::move(item));
            continue;
        }
        std::vector<std::string> names = files_matching(item);
        values.insert(values.end(), names.begin(), names.end());
    }
    return values;
}

} // namespace

// FOR %V IN (set) DO command; %%V in a batch file.
int for_command(invocation& in) {
    if (in.context.in_for) {
        report(message::for_nested);
        return 1;
    }
    std::optional<for_loop> loop = read_for(in.tail);
    if (!loop) {
        report(message::syntax_error);
        return 1;
    }
    std::vector<std::string> values = for_values(loop->set);
    // The loop ends with the batch it runs in.
    const std::size_t level = batches.size();
    line_context inside = in.context;
    inside.in_for = true;
    int status = 0;
    interpreter_session().program_broken = false;
    for (const auto& value : values) {
        std::string line;
        for (std::size_t k = 0; k < loop->command.size();) {
            if (loop->command.substr(k, 2) == loop->variable) {
                line += value;
                k += 2;
            } else {
                line += loop->command[k++];
            }
        }
        status = run_command_line(line, false, inside);
        if (break_requested() || interpreter_session().program_broken ||
            interpreter_session().exit_requested || batches.size() < level ||
            (level > 0 && batches[level - 1].ended)) {
            break;
        }
    }
    return status;
}

} // namespace tovik::interpreter
