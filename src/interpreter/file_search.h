// Finding the entries a DOS path names and copying a file: shared by the
// file commands and DOS's utilities (XCOPY, MOVE, ATTRIB, DELTREE).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.h"
#include "interpreter/console.h"

namespace tovik::interpreter {

struct found_entry {
    std::string host_path;
    std::string host_dir;
    std::string host_name;
    std::string dos_name;
    bool is_directory = false;
};

enum class search { found, none, no_path, no_drive };

// The entry at a host path; its DOS name is for the caller to give.
found_entry entry_at(const std::string& host_path);

// The entries of a host directory that match a DOS pattern, in the order
// of their names. A pattern finds no hidden entry, as on DOS.
search find_matches(const std::string& host_dir, std::string_view pattern,
                    std::vector<found_entry>& found);

// The entries named by a DOS path. A name without wildcards finds its
// entry whatever it is.
search find_entries(std::string_view path, std::vector<found_entry>& found);

// Why a command cannot write to a destination: its drive is unknown, or the
// directory it is written into is missing. Empty when it can.
std::optional<message> unreachable(std::string_view destination);

// Reports a failed search; `none` is the command's own "not found".
void report_search(search result, message none);

// Whether two host paths are one file (device and inode).
bool same_entry(const std::string& a, const std::string& b);

// The DOS message for a host error number.
message failure_of(int error);

// Copies a file's bytes, keeping its date, whole or not at all: `to` is
// either replaced by the complete copy or left as it was (Ctrl-C, a full
// disk, an error). False, with `failure` set, when the copy was not made.
bool copy_file(const std::string& from, const std::string& to, message& failure);
// The same from a name in one directory held open to a name in another;
// into a directory the command made, no file is looked for first.
bool copy_file(const host::open_directory& from_directory, const std::string& from,
               const host::open_directory& to_directory, const std::string& to, message& failure,
               bool into_new_directory = false);

struct invocation;

// How COPY, XCOPY and MOVE decide about a file already at a target: /Y
// replaces it, /-Y asks whatever the input is; without either, they ask
// when somebody at a terminal can answer, and otherwise replace. The end of
// input answers No.
struct replacing {
    enum class rule { ask_on_terminal, ask, replace } how = rule::ask_on_terminal;
    bool all = false;
    int input_is_terminal = -1; // whether input is a terminal, once asked

    replacing() = default;
    // Takes /Y and /-Y off the switches; the last one given counts.
    explicit replacing(invocation& in);

    // False when the file at `target` is to be left alone.
    bool may_replace(const std::string& target);
};

bool is_link(const std::string& host_path);

// Whether the host path `inner` is `outer` or lies inside it, links on the
// way resolved; `inner` need not exist yet. A tree is never copied into
// itself, nor the directory a command stands in deleted.
bool lies_within(const std::string& inner, const std::string& outer);

} // namespace tovik::interpreter
