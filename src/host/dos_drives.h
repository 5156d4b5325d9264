// Drives, DOS paths and names on this host.
//
// DOS_MOUNTS maps DOS path prefixes to host directories ("C:\=/srv/dos;
// C:\SWAP=/run/user/1000/tovik"); the longest matching prefix wins, and
// drive letters and names match without regard to case. Host names that are
// not safe DOS names appear in DOS as stable short aliases (LONGFI~1.TXT),
// which are resolved back wherever a DOS path is given. DOS text is code
// page 437; host names are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::host {

struct mount {
    std::string dos_prefix; // upper case, no trailing backslash except a drive root: "C:\", "C:\SWAP"
    std::string host_dir;   // absolute host path
};

// Parses a DOS_MOUNTS value; malformed entries are skipped.
std::vector<mount> parse_mounts(std::string_view spec);

// The mounts in force for this process: DOS_MOUNTS, else the default
// (C:\ = /, C:\SWAP = this browser's private scratch directory).
const std::vector<mount>& mounts();

// Sets this process up as the DOS machine, once, at program start: when
// DOS_MOUNTS is unset, makes the private scratch directory (mode 0700, owned
// by the user; anything else found there is refused) and exports DOS_MOUNTS
// so that every child sees the same drives; clears scratch directories of
// browsers that no longer run; moves a current directory outside every mount
// to the root of drive C. Returns false and sets error when the machine
// cannot be set up safely.
bool prepare_dos_machine(std::string& error);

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
// the name itself when it is a safe DOS name, else its alias.
std::string dos_name(std::string_view host_dir, std::string_view host_name);

// The current DOS drive and directory, as CD prints it ("C:\WORK").
std::string current_dos_directory();

} // namespace tovik::host
