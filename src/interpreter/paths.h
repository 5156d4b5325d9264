// DOS paths as the interpreter's commands take them, on top of the DOS
// layer: drives, and the split of a path into its directory and last name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/file_system.h"

namespace tovik::interpreter {

// The drive letter (upper case) that starts a path "X:...", or 0.
char drive_letter_of(std::string_view dos_path);
// True when the path names no drive, or a drive that has a mount.
bool drive_is_known(std::string_view dos_path);

// The host path of an existing DOS path ("" is the current directory).
std::optional<std::string> host_path_of(std::string_view dos_path);
// The host path at which a DOS path can be created (see dos_to_host_for_create).
std::optional<std::string> host_path_for_create(std::string_view dos_path);

struct split_path {
    std::string directory; // "" (current directory), "X:", "\", "X:\WORK\"
    std::string name;      // the last name; empty when the path ends in "\"
};
split_path split_last_name(std::string_view dos_path);

// Whether the directory that a path is written into exists: the path
// itself when it ends in "\" (it then names a directory), else the
// directory its last name is in. A command that writes to a path refuses
// it otherwise, before it creates anything.
bool destination_directory_exists(std::string_view dos_path);

// Whether a path ends in "\" or is a drive alone ("X:"): it names a
// directory, never a file to write.
bool names_a_directory(std::string_view dos_path);

// A directory part of split_path as a path naming the directory itself
// ("" becomes ".").
std::string directory_path(std::string_view directory_part);

// Joins a DOS directory and a name with one backslash.
std::string join_dos(std::string_view directory, std::string_view name);

// The read-only attribute: no write permission for the user, by an entry's
// status or by its host path (a link itself is never read-only).
using host::is_read_only;

// The DOS devices a path can name. NUL discards what is written to it and
// reads as empty; CON is the console; the printer and serial ports (PRN,
// LPT1-LPT3, AUX, COM1-COM4) have nothing behind them on this host and act
// as NUL.
enum class dos_device { none, null, console };

// The device a path names: a device name, with or without an extension or
// a final ":", alone or in an existing directory (c:\x\nul), as on DOS.
dos_device device_of(std::string_view dos_path);

// True when a name (without a directory) is a DOS device name.
bool is_device_name(std::string_view name);

enum class entry_kind { missing, directory, other };
entry_kind kind_of_host(const std::string& host_path);

} // namespace tovik::interpreter
