#include "console/shell_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "dos/codepage.h"
#include "host/child.h"
#include "host/console_io.h"
#include "host/dos_drives.h"
#include "host/host_directory.h"
#include "host/system.h"

namespace tovik {

namespace {

// Why the interpreter could not be started, for the line on the error output.
struct start_failure {
    std::string program; // as the user named it (COMSPEC) or as found
    std::string reason;
};

// The line last written, so that an interpreter that stays missing is
// named once rather than for every command line.
std::string last_reported;

void report(const start_failure& failure) {
    std::string words = "cannot run " + failure.program + ": " + failure.reason;
    if (words == last_reported) {
        return;
    }
    last_reported = words;
    // The error output, never the screen: a failed write has nobody to tell.
    host::write_all(host::standard_error, problem_lines(words));
}

std::string reason_of(int error) {
    return error != 0 ? std::strerror(error) : "it could not be started";
}

// The host path of the interpreter COMSPEC names: an absolute host path, or
// a DOS path from a drive's root such as C:\BIN\COMMAND.COM. A relative
// value was made absolute at start; one that is still relative would be
// taken from the directory being browsed, and is not honoured.
std::optional<std::string> interpreter_from_comspec(std::string_view value,
                                                    start_failure& failure) {
    failure.program = value;
    if (!host::is_absolute_comspec(value)) {
        failure.reason = "COMSPEC is not an absolute path";
        return std::nullopt;
    }
    if (host::is_dos_comspec(value)) {
        auto host_path = host::dos_to_host(host::utf8_to_cp437(value));
        if (!host_path) {
            failure.reason = std::strerror(ENOENT);
        }
        return host_path;
    }
    return std::string(value);
}

// While the interpreter's errors are watched: the first line it wrote.
bool watching_errors = false;
std::string first_error;

// DIR's word for a listing without names: the empty page says it already.
constexpr std::string_view empty_listing = "File not found";

// What the interpreter wrote on its error output goes on to ours, where it
// would have gone; its first line that is not empty is kept.
void pass_on_errors(std::string_view written) {
    host::write_all(host::standard_error, written);
    while (first_error.empty() && !written.empty()) {
        const std::size_t end = std::min(written.find('\n'), written.size());
        std::string_view line = written.substr(0, end);
        written.remove_prefix(std::min(end + 1, written.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line == empty_listing) {
            continue;
        }
        std::string shown = host::utf8_to_cp437(line).substr(0, 79);
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
                c = '?';
            }
        }
        first_error = shown;
    }
}

} // namespace

void watch_interpreter_errors() {
    watching_errors = true;
    first_error.clear();
}

std::string take_interpreter_error() {
    watching_errors = false;
    std::string taken;
    taken.swap(first_error);
    return taken;
}

std::int32_t run_shell_command(std::string_view command_line) {
    // The caller's line ends at its zero byte, as a DOS command tail does.
    command_line = command_line.substr(0, command_line.find('\0'));
    // The interpreter takes host text on its command line.
    std::vector<std::string> args = {"/c", host::cp437_to_utf8(command_line)};

    console_release_terminal();
    std::optional<host::held_error_output> held;
    if (watching_errors) {
        held.emplace();
    }
    host::child_result result;
    std::optional<start_failure> failure;
    const char* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && *comspec != '\0') {
        failure.emplace();
        if (auto program = interpreter_from_comspec(comspec, *failure)) {
            result = host::run_child(*program, args);
            failure->reason = reason_of(result.error);
        }
    }
    // Only PATH is searched: the current directory is the one being browsed,
    // and nothing found there may run unasked.
    if (!result.started) {
        if (auto found = host::find_on_path("command.com")) {
            result = host::run_child(*found, args);
            if (!failure) {
                failure = start_failure{*found, reason_of(result.error)};
            }
        } else if (!failure) {
            failure = start_failure{"command.com", "not found along PATH"};
        }
    }
    if (held) {
        pass_on_errors(held->release());
    }
    console_reclaim_terminal();
    if (result.started) {
        last_reported.clear();
    } else {
        report(*failure);
    }
    return host::dos_status(result);
}

} // namespace tovik
