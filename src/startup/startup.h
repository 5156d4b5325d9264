// Start-up and the working-directory capture.
#pragma once

#include <cstdint>

#include "state/fixed_text.h"

namespace tovik {

// The whole program: sets the DOS machine and the console up, runs the
// start-up and then the browser's steps until it ends.
int run_browser(int argc, char** argv);

// Start-up proper: version, arguments, the CD of the directory argument,
// the capture of the working directory. The program's first step follows.
void start_up(int argc, char** argv);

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
