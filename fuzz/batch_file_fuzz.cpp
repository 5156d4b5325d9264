// A batch file of the fuzzer's bytes, run with parameters in the sandbox of
// the command-line target: labels, GOTO, IF, FOR, CALL of itself, SHIFT,
// %0-%9, %NAME% and redirections. Each input runs a bounded number of
// lines, so that its loops end. Whatever the file, the interpreter ends it
// without aborting, the current directory stays inside the drives, and
// nothing beside the drives is touched.
#include <cstdint>
#include <string>

#include "interpreter/batch.h"
#include "interpreter/command_line.h"
#include "sandbox.h"

using namespace tovik;

namespace {

// Enough for a loop that doubles a line to reach the longest line, and for
// CALLs to nest; each line may cost several directory reads, so a larger
// budget would mostly slow every input down.
constexpr std::size_t lines_per_input = 40;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The batch file is part of every filling and written over in place, so
    // that an input that changes nothing else leaves the sandbox as filled.
    fuzz::add_to_filling("c/work/fuzz.bat", "");
    fuzz::enter_command_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1024) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (fuzz::names_the_mounts(text)) {
        return 0;
    }
    fuzz::run_commands(
        [&] {
            fuzz::rewrite_sandbox_file(fuzz::sandbox_root() + "/c/work/fuzz.bat", text);
            interpreter::limit_batch_lines(lines_per_input);
            interpreter::run_command_line("fuzz one \"two words\" 3,4 %PATH%", true);
        },
        100);
    return 0;
}
