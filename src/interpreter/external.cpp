#include "interpreter/external.h"

#include <array>
#include <filesystem>

#include "dos/codepage.h"
#include "host/child.h"
#include "host/dos_drives.h"
#include "host/system.h"
#include "interpreter/batch.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"
#include "interpreter/program_search.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

// A word of the command line as the host program is to get it.
std::string host_argument(const word& w) {
    const std::string& text = w.text;
    char letter = drive_letter_of(text);
    bool dos_path = (letter != 0 && host::is_valid_drive(letter)) ||
                    (text.find('\\') != std::string::npos && text[0] != '-' && text[0] != '/');
    if (dos_path) {
        if (auto host_path = host_path_of(text)) {
            return *host_path;
        }
        if (auto host_path = host_path_for_create(text)) {
            return *host_path;
        }
        return host::cp437_to_utf8(text);
    }
    bool bare_name = !text.empty() && text != "." && text != ".." && text[0] != '-' &&
                     text.find_first_of("/:*?\"<>|") == std::string::npos;
    if (bare_name) {
        // A name of the current directory, in any case or as its alias,
        // becomes the entry's own host name.
        if (auto host_path = host::dos_to_host(text)) {
            return std::filesystem::path(*host_path).filename().string();
        }
    }
    return host::cp437_to_utf8(text);
}

// COMMAND, or this interpreter's COMSPEC, which names it by a DOS path
// that may lie on no drive.
bool is_command_interpreter(std::string_view name) {
    if (equal_ignoring_case(name, "COMMAND") || equal_ignoring_case(name, "COMMAND.COM")) {
        return true;
    }
    if (name.find('\\') == std::string_view::npos) {
        return false;
    }
    comspec_value own = comspec();
    return own.names_this_interpreter && equal_ignoring_case(name, own.dos_path);
}

// The arguments of a nested interpreter: its own words, untouched, so that
// it reads DOS paths itself; the line after /C or /K stays one line.
std::vector<std::string> interpreter_arguments(std::string_view tail) {
    std::vector<word> words = split_words(tail);
    std::size_t at = tail.find_first_not_of(" \t");
    if (!words.empty() && !words[0].quoted && words[0].text.size() >= 2 &&
        (equal_ignoring_case(words[0].text.substr(0, 2), "/C") ||
         equal_ignoring_case(words[0].text.substr(0, 2), "/K"))) {
        std::string_view line = tail.substr(at + 2);
        std::size_t begin = line.find_first_not_of(" \t");
        return {equal_ignoring_case(words[0].text.substr(0, 2), "/C") ? "/c" : "/k",
                host::cp437_to_utf8(begin == std::string_view::npos ? "" : line.substr(begin))};
    }
    std::vector<std::string> args;
    for (const auto& w : words) {
        args.push_back(host::cp437_to_utf8(w.text));
    }
    return args;
}

} // namespace

int run_external(const command_text& command) {
    const bool interpreter = is_command_interpreter(command.name);
    std::optional<std::string> program =
        interpreter ? host::own_program_path() : find_program(command.name);
    if (!program) {
        report(message::bad_command);
        return 1;
    }
    if (is_batch_path(*program)) {
        return run_batch(*program, batch_parameters(command.name, command.tail),
                         command.context.called);
    }
    // Only a program takes its words as host paths: each may cost a read of
    // a directory, and a batch file takes them as typed.
    std::vector<std::string> args;
    if (interpreter) {
        args = interpreter_arguments(command.tail);
    } else {
        for (const auto& w : split_words(command.tail)) {
            args.push_back(host_argument(w));
        }
    }
    // Ctrl-C pressed while the line was being read ends it here: once the
    // program runs, only the program would see it.
    if (break_requested()) {
        return 1;
    }
    flush_output();
    host::child_result result = host::run_child(*program, args);
    if (!result.started) {
        report(message::bad_command);
        return 1;
    }
    if (result.ending == 1 && output_is_terminal()) {
        // The next text starts on a line of its own.
        show_break();
    }
    if (result.ending == 1) {
        interpreter_session().program_broken = true;
    }
    int status = result.exit_code != 0 ? result.exit_code : (result.ending != 0 ? 1 : 0);
    interpreter_session().errorlevel = status;
    return status;
}

} // namespace tovik::interpreter
