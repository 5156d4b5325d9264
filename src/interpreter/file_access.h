// Host files as the interpreter's commands and redirections use them, on
// the host's file module: opening a file to read with the DOS message for
// a failure, telling a command's own output, copying bytes so that Ctrl-C
// stops them, and finishing a redirected output that could not be written
// in full.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/dos_statuses.h"
#include "host/file_system.h"
#include "interpreter/console.h"

namespace tovik::interpreter {

// Opens a host file for reading without ever waiting in open(): only a
// regular file is taken. A FIFO, a socket, a device or a directory is
// refused (access_denied), as is anything that cannot be opened
// (file_not_found when it is not there). Returns the descriptor, blocking
// again for the reads, or -1 with `failure` set.
int open_for_reading(const std::string& host_path, message& failure);

// Whether a file is the one this command's standard output goes to, by
// device and inode (a name may be an alias or a link). A command that reads
// files skips such a source: it would read what it writes, and grow it
// without end (TYPE *.TXT >> ALL.TXT).
bool is_own_output(const std::string& host_path);
bool is_own_output(int fd);

// Directories held open and files written whole are the host's.
using host::clear_leftovers;
using host::is_leftover_name;
using host::open_directory;
using host::whole_file;

// Opens a regular file `name` of a directory held open for reading, and
// reads its status into `info`; -1, with `failure` set, as for
// open_for_reading.
int open_for_reading(const open_directory& directory, const std::string& name, message& failure,
                     host::file_status& info);

// Copies the rest of `in` to the end of `out` (a regular file when
// `into_file`, else a pipe or a device), in pieces small enough for Ctrl-C
// to stop it between them: `size` bytes when that is known, else to the
// end. False, with `error` set (0 after Ctrl-C), when it did not reach the
// end of `in`.
bool copy_bytes(int in, int out, bool into_file, int& error, std::int64_t size = -1);

// Where a redirected output began in its file, so that a failed write can
// be cut back to the last whole line written after it.
struct output_mark {
    bool regular = false;
    std::int64_t start = 0;
};

output_mark mark_output(int fd);

// After a command whose standard output was redirected to `fd`, a file on
// `drive`: when a
// write to it failed, cuts the file back to the end of the last whole line
// written and reports the failure in DOS words ("Insufficient disk space"
// when the disk is full). Returns the status the command line ends with:
// `status` when everything was written, else the DOS error number of the
// failure (39 disk full, 29 write fault).
int finish_output(int fd, const output_mark& mark, char drive, int status);

// File times come from a coarse clock, so a change made just after a read
// may leave them as they were: what was read is trusted across a check of
// the times only when the file had not changed for a while before the read.
// True when `changed_seconds` (a modification or change time) is that old.
bool changed_long_ago(std::int64_t changed_seconds);

// The DOS error numbers a failed redirected write ends the command with.
using host::disk_full_status;
using host::write_fault_status;

} // namespace tovik::interpreter
