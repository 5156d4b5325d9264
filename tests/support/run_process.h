// Runs a program to its end for a test: given standard input, captured
// standard output and error output, and the exit status.
#pragma once

#include <map>
#include <optional>
#include <string>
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

process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options = {});

} // namespace tovik::test
