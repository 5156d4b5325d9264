// The interpreter's command-line parser and run_command_line, on a small
// DOS machine whose child runner starts nothing. Whatever the line, the
// current directory stays inside the drives, the parser's pieces agree, and
// nothing beside the drives is touched.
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
    fuzz::enter_command_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 200) {
        return 0;
    }
    std::string line(reinterpret_cast<const char*>(data), size);
    if (fuzz::names_the_mounts(line)) {
        return 0;
    }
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
    fuzz::run_commands([&] { interpreter::run_command_line(line); }, 200);
    fuzz::require(fuzz::started_programs().size() <= 8, "one line started many programs");
    return 0;
}
