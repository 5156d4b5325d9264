/*
 * Breaks a command line into parts in steps that each work on what the one before leaves: the line
 * is cut at pipes, the redirections are lifted out of a command, its name is split from its tail,
 * and the tail is cut into words. Each scan follows the quotes for itself, so the marks stay in
 * the text until a name, target or word is stored. Nothing is kept between calls.
 */
#include "interpreter/parse.h"

namespace tovik::interpreter {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

// The list starts with one stage, so an empty line gives one empty stage and "a||b" gives three,
// the middle one empty. An unclosed quote shields every later "|".
std::vector<std::string> split_pipeline(std::string_view line) {
    std::vector<std::string> stages(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == '|' && !quoted) {
            stages.emplace_back();
        } else {
            stages.back() += c;
        }
    }
    return stages;
}

namespace {

// The redirection that starts at text[at] ("<", ">" or ">>"), its file
// name read up to a blank or the next redirection outside quotes; `at` is
// left after it.
redirection take_redirection(std::string_view text, std::size_t& at) {
    redirection r;
    if (text[at] == '<') {
        r.type = redirection::kind::input;
        ++at;
    } else if (at + 1 < text.size() && text[at + 1] == '>') {
        r.type = redirection::kind::append;
        at += 2;
    } else {
        r.type = redirection::kind::output;
        ++at;
    }
    // Blanks may stand between the sign and the file name. The target stays empty when the text
    // ends here or another sign follows, which parse_command checks for.
    while (at < text.size() && is_blank(text[at])) {
        ++at;
    }
    bool in_quotes = false;
    for (; at < text.size(); ++at) {
        char t = text[at];
        if (t == '"') {
            in_quotes = !in_quotes;
        } else if (!in_quotes && (is_blank(t) || t == '<' || t == '>')) {
            break;
        } else {
            r.target += t;
        }
    }
    return r;
}

// Splits the command's name off the text left once the redirections are
// taken out; the rest is its tail.
void split_name(const std::string& clean, const std::function<bool(std::string_view)>& is_internal,
                command_text& command) {
    std::size_t start = 0;
    while (start < clean.size() && (is_blank(clean[start]) || clean[start] == '@')) {
        ++start;
    }
    std::size_t end = start;
    // A quoted name may hold blanks, slashes and dots: "my prog" in quotes before /x leaves " /x"
    // as the tail. Without a closing quote the rest of the text is the name and the tail is empty.
    if (start < clean.size() && clean[start] == '"') {
        std::size_t close = clean.find('"', start + 1);
        command.name_quoted = true;
        if (close == std::string::npos) {
            command.name = clean.substr(start + 1);
            end = clean.size();
        } else {
            command.name = clean.substr(start + 1, close - start - 1);
            end = close + 1;
        }
    } else {
        while (end < clean.size()) {
            char c = clean[end];
            if (is_blank(c) || c == '/' || c == '"' || c == '=' || c == ';' || c == ',') {
                break;
            }
            // For "CD..\X" the scan stops at the first dot because "CD" is internal, leaving
            // "..\X" as the tail. Requiring end > start keeps a leading dot or backslash in the
            // name.
            if ((c == '.' || c == '\\') && end > start &&
                is_internal(std::string_view(clean).substr(start, end - start))) {
                break;
            }
            ++end;
        }
        command.name = clean.substr(start, end - start);
    }
    command.tail = clean.substr(end);
}

} // namespace

std::optional<command_text>
parse_command(std::string_view text, const std::function<bool(std::string_view)>& is_internal,
              const std::function<std::string(std::string_view)>& expand) {
    command_text command;
    std::string clean;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        }
        // Quote marks are copied too, since split_name and split_words still need them.
        if (c == '"' || quoted || (c != '<' && c != '>')) {
            clean += c;
            ++i;
            continue;
        }
        redirection r = take_redirection(text, i);
        if (expand) {
            r.target = expand(r.target);
        }
        // Tested after the expansion, so a target that expands to nothing also fails the whole
        // command.
        if (r.target.empty()) {
            return std::nullopt;
        }
        command.redirections.push_back(std::move(r));
    }
    // Expanding only now means that a "<" or ">" brought in by the expansion is plain text, not a
    // redirection.
    if (expand) {
        clean = expand(clean);
    }
    split_name(clean, is_internal, command);
    return command;
}

std::vector<word> split_words(std::string_view tail) {
    std::vector<word> words;
    std::size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && is_blank(tail[i])) {
            ++i;
        }
        if (i >= tail.size()) {
            break;
        }
        word w;
        bool quoted = false;
        // Quotes may open and close inside a word: a"b c"d is the single word "ab cd". An empty
        // pair of quotes still gives a word, with empty text and quoted set.
        while (i < tail.size() && (quoted || !is_blank(tail[i]))) {
            if (tail[i] == '"') {
                quoted = !quoted;
                w.quoted = true;
            } else {
                w.text += tail[i];
            }
            ++i;
        }
        words.push_back(std::move(w));
    }
    return words;
}

} // namespace tovik::interpreter
