// The child runner of the fuzz targets: it records the program it is asked
// to start and starts nothing, so that no input can run a program.
#include "host/child.h"
#include "sandbox.h"

namespace tovik::fuzz {

std::vector<std::vector<std::string>>& started_programs() {
    static std::vector<std::vector<std::string>> programs;
    return programs;
}

} // namespace tovik::fuzz

namespace tovik::host {

child_result run_child(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> run = {program};
    run.insert(run.end(), args.begin(), args.end());
    fuzz::started_programs().push_back(std::move(run));
    return {};
}

int dos_status(const child_result& result) {
    return result.started ? (result.ending << 8) | result.exit_code : -1;
}

void hand_back_current_directory() {}

int take_handback_descriptor() {
    return -1;
}

std::optional<std::string> find_on_path(std::string_view) {
    return std::nullopt;
}

} // namespace tovik::host
