// Drives, DOS paths and names on this host.
//
// DOS_MOUNTS maps DOS path prefixes to host directories ("C:\=/srv/dos;
// C:\SWAP=/run/user/1000/tovik"); the longest matching prefix wins, and
// drive letters and names match without regard to case (A to Z). Host names
// that are not safe DOS names, that another entry shares in DOS, or that are
// DOS devices appear in DOS as stable short aliases (LONGFI~1.TXT), which are
// resolved back wherever a DOS path is given. DOS text is code page 437;
// host names are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/codepage.h"
#include "dos/name_policy.h"

namespace tovik::host {

struct mount {
    std::string
        dos_prefix;       // upper case, no trailing backslash except a drive root: "C:\", "C:\SWAP"
    std::string host_dir; // absolute host path
};

// Parses a DOS_MOUNTS value; malformed entries are skipped.
std::vector<mount> parse_mounts(std::string_view value);

// The mounts in force for this process: DOS_MOUNTS (which
// prepare_dos_machine sets in the browser to C:\ = / and C:\SWAP = its
// private scratch directory), else C:\ = / alone. A DOS_MOUNTS that names no
// valid mount counts as unset. Follows changes of DOS_MOUNTS.
const std::vector<mount>& mounts();

// Sets this process up as the DOS machine, once, at program start: when
// DOS_MOUNTS is unset, makes the private scratch directory (mode 0700, owned
// by the user; anything else found there is refused) and exports DOS_MOUNTS
// so that every child sees the same drives; clears scratch directories of
// browsers that no longer run; moves a current directory outside every mount
// to the root of drive C. Returns false and sets error when the machine
// cannot be set up safely.
bool prepare_dos_machine(std::string& error);

// Removes the scratch directories of ended browsers, which
// prepare_dos_machine only moves out of the way: the browser calls it when it
// first waits for the user, so that the removal does not delay its first page.
void clear_ended_scratch();

// The host path of an existing DOS path. The path may be absolute ("C:\X"),
// drive-relative ("C:X") or relative to the current directory; names are
// found without regard to case (an exact match wins) and aliases resolve.
std::optional<std::string> dos_to_host(std::string_view dos_path);

// The host path at which a DOS path may be created: every directory on the
// way must exist; the last name is found as above when it exists, else taken
// as given (converted to UTF-8). Empty when a directory on the way is missing
// or the name is not a valid DOS name.
std::optional<std::string> dos_to_host_for_create(std::string_view dos_path);

// The DOS spelling of a host path ("C:\WORK\readme.txt": the drive, then the
// host spelling of each name in code page 437, or its alias). Empty when the
// path lies outside every mount.
std::optional<std::string> host_to_dos(std::string_view host_path);

// The DOS name of the host entry host_name in the host directory host_dir:
// the name itself when it is a safe DOS name that no other entry of the
// directory shares without regard to case (the first by its host bytes
// keeps it) and no DOS device, else its alias.
std::string dos_name(std::string_view host_dir, std::string_view host_name);

// host_dir and name joined by one "/".
std::string join_host(std::string_view host_dir, std::string_view name);

// The current DOS drive and directory, as CD prints it ("C:\WORK").
std::string current_dos_directory();

// DOS paths, names and prefixes given to and returned by these functions are
// code page 437 text; host paths and names are the host's bytes (UTF-8).

// ---- Names ----

struct dos_entry {
    std::string host_name; // as on the host
    std::string dos_name;  // as DOS shows it: the name in code page 437, or its alias
};

// Every entry of a host directory (without "." and "..") with its DOS name,
// sorted by host name; reads the directory once, so use it rather than
// dos_name in a loop. Empty when the directory cannot be read.
std::vector<dos_entry> list_dos_names(std::string_view host_dir);

// ---- Drives and their current directories ----
//
// DOS keeps a current directory for every drive. The current drive's one is
// this process's current directory; the others travel in the environment
// (TOVIK_DOS_DRIVES), so children see them and hand them back.

// The current drive letter, upper case ('C').
char current_drive();

// True when some mount lies on the drive (letter in either case).
bool is_valid_drive(char letter);

// The current directory of a drive, as CD D: prints it ("D:\WORK"); for the
// current drive the same as current_dos_directory(). A drive whose directory
// is gone reads as its root.
std::string drive_directory(char letter);

// True when the host entry, with every link on its way resolved, lies
// inside some mount.
bool lies_inside_drives(const std::string& host_path);

// CD: makes an existing DOS directory the current directory of its drive;
// for the current drive this moves the process. The current drive stays as
// it is. False (and nothing changes) when the path is no existing directory,
// leads out of every mount (through a link), or its drive is invalid.
bool change_directory(std::string_view dos_path);

// X: makes a drive current, moving the process to that drive's current
// directory (its root when that is gone). False when the drive is invalid or
// cannot be entered.
bool change_drive(char letter);

// The environment variable that carries the drive state; for the layer's
// own hand-back of the current directory.
inline constexpr const char* drive_state_variable = "TOVIK_DOS_DRIVES";

} // namespace tovik::host
