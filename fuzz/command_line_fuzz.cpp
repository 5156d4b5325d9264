// The interpreter's command-line parser and run_command_line, on a small
// DOS machine whose child runner starts nothing. Whatever the line, the
// current directory stays inside the drives and the parser's pieces agree.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/dos_drives.h"
#include "interpreter/command_line.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/parse.h"
#include "sandbox.h"

using namespace tovik;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_sandbox();
    setenv("PATH", "/nonexistent", 1);
    unsetenv("COMSPEC");
    unsetenv("TMPDIR");
    // Questions (DEL *.*) and MORE read standard input: there is none.
    int none = open("/dev/null", O_RDONLY);
    dup2(none, STDIN_FILENO);
    close(none);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int runs = 0;
    if (size > 200) {
        return 0;
    }
    std::string line(reinterpret_cast<const char*>(data), size);
    // The parser: every command of a pipe parses or is refused, and its
    // words never hold more text than the command had.
    for (const auto& text : interpreter::split_pipeline(line)) {
        fuzz::require(text.size() <= line.size(), "a pipe stage longer than its line");
        auto command = interpreter::parse_command(
            text, [](std::string_view name) { return interpreter::find_command(name) != nullptr; });
        if (command) {
            std::size_t words = 0;
            for (const auto& w : interpreter::split_words(command->tail)) {
                words += w.text.size();
            }
            fuzz::require(words <= text.size(), "words longer than their command");
        }
    }
    if (++runs % 200 == 0) {
        fuzz::refill_sandbox();
    } else if (runs % 8 == 0) {
        fuzz::keep_sandbox_small();
    }
    std::string work = fuzz::sandbox_root() + "/c/work";
    if (chdir(work.c_str()) != 0) {
        fuzz::refill_sandbox();
        fuzz::require(chdir(work.c_str()) == 0, "cannot enter the sandbox");
    }
    unsetenv(host::drive_state_variable);
    fuzz::started_programs().clear();
    interpreter::interpreter_session() = interpreter::session{};
    interpreter::open_output();
    interpreter::run_command_line(line);
    interpreter::flush_output();
    interpreter::open_output();
    // The current directory never leaves the drives.
    char* cwd = getcwd(nullptr, 0);
    fuzz::require(cwd != nullptr && host::lies_inside_drives(cwd),
                  "the current directory left the drives");
    std::free(cwd);
    fuzz::require(fuzz::started_programs().size() <= 8, "one line started many programs");
    return 0;
}
