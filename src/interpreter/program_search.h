// Finding the program a command names, as DOS searches: along PATH, then in
// the current directory, each directory trying NAME.COM, NAME.EXE and
// NAME.BAT before the bare NAME, names found without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::interpreter {

// The host path of the program, or nothing. A name with a drive or a
// backslash is a DOS path and is looked for there alone. A batch file is
// found as any readable file; another program only when the host may
// execute it. The internal commands come before all this, in the caller.
std::optional<std::string> find_program(std::string_view name);

} // namespace tovik::interpreter
