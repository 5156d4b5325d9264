// A DOS machine for one test: drive C:\ mounted on a fresh directory tree,
// and command.com run in it, once with /c or at its prompt.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "run_process.h"
#include "temp_tree.h"

namespace tovik::test {

struct dos_machine {
    temp_tree tree;
    // Where command.com starts, relative to the tree ("" is the root, C:\).
    std::string start = "work";
    // DOS_MOUNTS; empty means C:\ on the tree.
    std::string mounts;
    std::map<std::string, std::optional<std::string>> env;

    dos_machine() {
        tree.dir("work");
        tree.private_dir("swap");
    }

    process_options options(std::string input = "") const {
        process_options o;
        o.input = std::move(input);
        o.directory = tree.path(start).string();
        o.env = env;
        o.env["DOS_MOUNTS"] = mounts.empty() ? "C:\\=" + tree.str() : mounts;
        o.env["TOVIK_DOS_DRIVES"] = std::nullopt;
        o.env["TOVIK_HANDBACK_FD"] = std::nullopt;
        return o;
    }

    // command.com /c LINE.
    process_result run_line(const std::string& line, std::string input = "") const {
        return run_process(COMMAND_COM_BINARY, {"/c", line}, options(std::move(input)));
    }

    // command.com at its prompt, given these lines as its input.
    process_result run_prompt(const std::string& lines) const {
        return run_process(COMMAND_COM_BINARY, {}, options(lines));
    }
};

class interpreter_test : public ::testing::Test, public dos_machine {};

// The lines of an output, each without its CR LF (or LF).
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line(text.substr(at, end - at));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace tovik::test
