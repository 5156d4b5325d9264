// FIND and SORT, DOS's filters: they read files or their standard input
// and write lines ended CR LF.
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "host/codepage.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/file_access.h"
#include "interpreter/file_io.h"
#include "interpreter/file_search.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

// Reads a descriptor to its end (or a Ctrl-Z, or Ctrl-C) and hands each
// line, without its line end, to `take`, which says whether to go on.
template <typename Take>
void for_each_line(int fd, Take take) {
    std::string current;
    // Tells whether bytes have come since the last line feed: a last line without one still
    // counts, while text ending in a line feed gives no extra empty line.
    bool open_line = false;
    bool done = false;
    auto finish_line = [&] {
        // One carriage return goes, so lines ended CR LF and lines ended LF alone come out the
        // same.
        if (!current.empty() && current.back() == '\r') {
            current.pop_back();
        }
        done = !take(current) || done;
        current.clear();
        open_line = false;
    };
    // Ctrl-C is looked for before each block is read, not between the lines of a block.
    read_text(
        fd, [] { return !break_requested(); },
        [&](char c) {
            if (c == '\n') {
                finish_line();
                return !done;
            }
            current += c;
            open_line = true;
            return true;
        },
        8192);
    // After Ctrl-C the piece of line read so far is dropped. After a refusal by `take` there is
    // none, as `finish_line` has just cleared `open_line`.
    if (open_line && !break_requested()) {
        finish_line();
    }
}

bool contains_text(std::string_view line, std::string_view text, bool ignore_case) {
    if (!ignore_case) {
        return line.find(text) != std::string_view::npos;
    }
    return upper_dos(line).find(upper_dos(text)) != std::string::npos;
}

struct find_options {
    std::string text;
    bool invert = false;
    bool count = false;
    // Has no effect together with `count`, which shows no lines.
    bool numbers = false;
    bool ignore_case = false;
};

// Shows the lines of a descriptor that match, as they are read, or their
// count; true when any matched.
bool find_in(int fd, const find_options& o, const std::string& heading) {
    long matched = 0;
    // Counts every line read, matching or not, so "[7]" is the line's place in the input.
    long number = 0;
    for_each_line(fd, [&](const std::string& line) {
        ++number;
        // With `invert` set the comparison picks the lines that lack the text: false != true
        // holds, true != true does not.
        if (contains_text(line, o.text, o.ignore_case) != o.invert) {
            ++matched;
            if (!o.count) {
                put_bytes((o.numbers ? "[" + std::to_string(number) + "]" : std::string()) + line +
                          "\r\n");
            }
        }
        return !output_stopped();
    });
    // The count is shown even when it is 0: "3" alone for standard input, "---------- A.TXT: 3"
    // for a file.
    if (o.count) {
        put_line(heading.empty() ? std::to_string(matched)
                                 : heading + ": " + std::to_string(matched));
    }
    return matched > 0;
}

// Opens a file a filter reads; -1, reported, when it cannot or may not.
int open_input(const std::string& dos_path) {
    auto host_path = host_path_of(dos_path);
    if (!host_path || kind_of_host(*host_path) == entry_kind::missing) {
        report(message::file_not_found_named, upper_dos(dos_path));
        return -1;
    }
    message failure = message::file_not_found;
    int fd = open_for_reading(*host_path, failure);
    if (fd < 0) {
        // Any failure but a missing file, a directory among them, is shown as access denied.
        report(failure == message::file_not_found ? message::file_not_found_named
                                                  : message::access_denied,
               upper_dos(dos_path));
        return -1;
    }
    // Output sent to the file being read could make it grow ahead of the reading, which might then
    // never reach its end.
    if (is_own_output(fd)) {
        ::close(fd);
        report(message::own_output, upper_dos(dos_path));
        return -1;
    }
    return fd;
}

} // namespace

// FIND [/V] [/C] [/N] [/I] "string" [[drive:][path]filename [...]]
// Status 0 when a line matched, 1 when none did, 2 on an error.
int find_command(invocation& in) {
    find_options o;
    o.invert = in.take_switch('V').has_value();
    o.count = in.take_switch('C').has_value();
    o.numbers = in.take_switch('N').has_value();
    o.ignore_case = in.take_switch('I').has_value();
    // The text to find must stand in quotes; `args` is tested first because `quoted[0]` needs an
    // argument to exist.
    if (in.args.empty() || !in.quoted[0]) {
        report(message::find_format);
        return 2;
    }
    o.text = in.args[0];
    if (in.args.size() == 1) {
        if (is_own_output(STDIN_FILENO)) {
            report(message::own_input);
            return 2;
        }
        return find_in(STDIN_FILENO, o, "") ? 0 : 1;
    }
    bool any = false;
    bool failed = false;
    for (std::size_t k = 1; k < in.args.size() && !output_stopped(); ++k) {
        std::vector<std::string> paths;
        if (has_wildcards(in.args[k])) {
            std::vector<found_entry> found;
            // A found entry carries only its own name, so the directory typed is put back before
            // it: C:\WORK\*.TXT finding A.TXT gives C:\WORK\A.TXT.
            split_path parts = split_last_name(in.args[k]);
            if (find_entries(in.args[k], found) == search::found) {
                for (const auto& f : found) {
                    if (!f.is_directory) {
                        paths.push_back(parts.directory + f.dos_name);
                    }
                }
            }
            // Also reached when the pattern matched nothing but directories.
            if (paths.empty()) {
                report(message::file_not_found_named, upper_dos(in.args[k]));
                failed = true;
            }
        } else {
            paths.push_back(in.args[k]);
        }
        for (const auto& path : paths) {
            int fd = open_input(path);
            if (fd < 0) {
                failed = true;
                continue;
            }
            std::string heading = "---------- " + upper_dos(path);
            if (!o.count) {
                put_line("");
                put_line(heading);
            }
            // `find_in` stands left of the `||` so that it runs for each file; the other way
            // round, files after the first match would be skipped.
            any = find_in(fd, o, heading) || any;
            ::close(fd);
        }
    }
    // An error outweighs a match: one missing file gives 2 even if another file had the text.
    if (failed) {
        return 2;
    }
    return any ? 0 : 1;
}

// SORT [/R] [/+n] [[drive:][path]filename]
int sort_command(invocation& in) {
    bool reverse = in.take_switch('R').has_value();
    std::size_t column = 1;
    // "/+n" reaches the table as a switch whose letter is "+".
    if (auto from = in.take_switch('+')) {
        char* end = nullptr;
        long n = std::strtol(from->c_str(), &end, 10);
        // Refuses "/+" alone, "/+3x" and "/+0"; columns count from 1.
        if (from->empty() || *end != '\0' || n < 1) {
            report(message::invalid_switch, "/+" + *from);
            return 1;
        }
        column = static_cast<std::size_t>(n);
    }
    int fd = STDIN_FILENO;
    if (!in.args.empty()) {
        fd = open_input(in.args[0]);
        if (fd < 0) {
            return 1;
        }
    } else if (is_own_output(STDIN_FILENO)) {
        report(message::own_input);
        return 1;
    }
    // Nothing can be shown before the last line is in, so the whole input is held in memory.
    std::vector<std::string> lines;
    for_each_line(fd, [&lines](const std::string& line) {
        lines.push_back(line);
        return true;
    });
    if (fd != STDIN_FILENO) {
        ::close(fd);
    }
    // Ctrl-C leaves the input incomplete, so none of it is shown.
    if (break_requested()) {
        return 1;
    }
    // For column 3 "abcd" is compared as "cd", and "a" as an empty key, which sorts first. Without
    // the `min`, `substr` would throw on a line that short.
    auto key = [column](const std::string& line) {
        return std::string_view(line).substr(std::min(line.size(), column - 1));
    };
    // Lines with equal keys keep their input order, under /R too, since the comparison is turned
    // round and not the result. It must stay strict: equal keys have to give false both ways.
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        int order = compare_ignoring_case(key(a), key(b));
        return reverse ? order > 0 : order < 0;
    });
    for (const auto& line : lines) {
        if (output_stopped()) {
            break;
        }
        put_bytes(line + "\r\n");
    }
    return 0;
}

} // namespace tovik::interpreter
