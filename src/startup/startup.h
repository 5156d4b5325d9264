// Start-up and the working-directory capture.
#pragma once

#include <cstdint>

#include "state/fixed_text.h"
#include "state/step.h"

namespace tovik {

// Keeps the host directory the browser is started in, before the DOS
// machine may move it: relative host paths among the arguments are taken
// from it.
void remember_start_directory();

// False, with a message, when an argument cannot reach DOS as it is written
// and names no host directory on a drive either.
bool arguments_fit(int argc, char** argv);

// Start-up proper: version, arguments, the CD of the directory argument,
// the capture of the working directory. Returns the program's first step.
step start_up(int argc, char** argv);

// Fills t with the working directory as CD prints it, lower case; all NUL
// when the capture fails.
void capture_directory(fixed_text& t);

// Brings a captured text into the normalised form: a leading blank, the
// directory, a final backslash; length is the position of that backslash.
void normalise_directory(fixed_text& t, std::int32_t& length);

// Captures and normalises again; adopts the new directory when it differs.
bool refresh_directory(fixed_text& current, fixed_text& captured, std::int32_t& current_length,
                       std::int32_t& captured_length);

} // namespace tovik
