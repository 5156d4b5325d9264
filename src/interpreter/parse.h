// Reading a command line: pipes, redirections, the command name and the
// words after it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::interpreter {

struct redirection {
    enum class kind { input, output, append };
    kind type = kind::output;
    std::string target; // a DOS path, quotes removed
};

// What a command line is run inside of, as the commands it runs see it;
// a command that runs a command line of its own (IF, FOR, CALL, LOADHIGH)
// hands it on.
struct line_context {
    // Under CALL: a batch the line starts returns to the one running.
    bool called = false;
    // In a FOR's command, where another FOR is refused, as on DOS. A batch
    // started there begins afresh.
    bool in_for = false;
};

struct command_text {
    std::string name; // as typed, quotes removed
    bool name_quoted = false;
    std::string tail; // everything after the name, redirections taken out
    std::vector<redirection> redirections;
    line_context context;
};

struct word {
    std::string text; // quotes removed
    bool quoted = false;
};

// The commands of a line joined by "|" outside quotes.
std::vector<std::string> split_pipeline(std::string_view line);

// Takes the redirections out of one command and splits its name off. The
// name ends at a blank, a switch or a quote; at "." and "\" it ends only
// when what comes before is an internal command (`is_internal`), so that
// "CD.." and "CD\" work and "C:\BIN\TOOL" stays one name. Empty when a
// redirection lacks its file name. `expand`, when given, rewrites the text
// left once the redirections are taken out, and each redirection's file
// name, before the name is split off.
std::optional<command_text>
parse_command(std::string_view text, const std::function<bool(std::string_view)>& is_internal,
              const std::function<std::string(std::string_view)>& expand = {});

// The words of a tail: split at blanks and tabs; "..." keeps blanks.
std::vector<word> split_words(std::string_view tail);

} // namespace tovik::interpreter
