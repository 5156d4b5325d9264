// Runs a program to its end for a test: given standard input, captured
// standard output and error output, and the exit status.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::test {

struct process_result {
    std::string out;
    std::string err;
    int exit_status = -1; // the exit code, or 128 + signal when killed
};

struct process_options {
    std::string input;                                     // standard input
    std::string directory;                                 // empty: the test's own
    std::map<std::string, std::optional<std::string>> env; // set, or unset with nullopt
    int timeout_seconds = 60;
    // The largest file the program may write, in bytes (RLIMIT_FSIZE); 0
    // for no limit. A fault that grows a file then ends at the limit.
    long file_size_limit = 0;
};

// A message of the browser's as one line: its lines of 79 columns go on
// behind two blanks after `line_end`, and each such join becomes a blank.
// (Built by appending: GCC 12's Release build warns falsely of an overlap,
// -Wrestrict, in std::string::replace.)
std::string unwrapped_message(std::string_view text, std::string_view line_end = "\n");

process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options = {});

} // namespace tovik::test
