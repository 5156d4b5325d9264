#include "console/shell_runner.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "host/child.h"
#include "host/codepage.h"
#include "host/dos_drives.h"

namespace tovik {

namespace {

// COMSPEC names the interpreter by a host path, or by a DOS path such as
// C:\BIN\COMMAND.COM.
std::optional<std::string> interpreter_from_comspec() {
    const char* comspec = std::getenv("COMSPEC");
    if (comspec == nullptr || *comspec == '\0') {
        return std::nullopt;
    }
    std::string_view value = comspec;
    if (value.find('\\') != std::string_view::npos || (value.size() >= 2 && value[1] == ':')) {
        return host::dos_to_host(host::utf8_to_cp437(value));
    }
    return std::string(value);
}

} // namespace

std::int32_t run_shell_command(std::string_view command_line) {
    // The caller's line ends at its zero byte, as a DOS command tail does.
    command_line = command_line.substr(0, command_line.find('\0'));
    // The interpreter takes host text on its command line.
    std::vector<std::string> args = {"/c", host::cp437_to_utf8(command_line)};

    console_release_terminal();
    host::child_result result;
    if (auto comspec = interpreter_from_comspec()) {
        result = host::run_child(*comspec, args);
    }
    // Only PATH is searched: the current directory is the one being browsed,
    // and nothing found there may run unasked.
    if (!result.started) {
        if (auto found = host::find_on_path("command.com")) {
            result = host::run_child(*found, args);
        }
    }
    console_reclaim_terminal();
    return host::dos_status(result);
}

} // namespace tovik
