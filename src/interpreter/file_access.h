// Opening host files for the interpreter's commands and redirections, and
// finishing a redirected output that could not be written in full.
#pragma once

#include <string>
#include <sys/types.h>

#include "host/dos_statuses.h"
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

// Where a redirected output began in its file, so that a failed write can
// be cut back to the last whole line written after it.
struct output_mark {
    bool regular = false;
    off_t start = 0;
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

// The DOS error numbers a failed redirected write ends the command with.
using host::disk_full_status;
using host::write_fault_status;

} // namespace tovik::interpreter
