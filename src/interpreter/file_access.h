// Opening host files for the interpreter's commands and redirections,
// writing a file whole or not at all, and finishing a redirected output
// that could not be written in full.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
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

// A host directory held open, so that the names in it are found without
// walking its path again for each: a command over many files resolves
// each directory once.
class open_directory {
  public:
    explicit open_directory(std::string host_path);
    open_directory(const open_directory&) = delete;
    open_directory& operator=(const open_directory&) = delete;
    ~open_directory();

    // -1 when the directory could not be opened.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// A file that a command writes in place of another, or as a new one, whole
// or not at all. Its bytes go into a private file beside the target, in the
// target's directory: one without a name where the file system allows it,
// else under a hidden name locked while it is written. Only once it is
// complete and flushed does it take the target's name (linked in, or
// renamed over the old file), so that the target is either the old file or
// the new one, never a cut copy. A failure, Ctrl-C or the end of the object
// removes the new file. A kill leaves at most a hidden name, which the next
// command writing in that directory clears away (see clear_leftovers).
class whole_file {
  public:
    whole_file() = default;
    whole_file(const whole_file&) = delete;
    whole_file& operator=(const whole_file&) = delete;
    ~whole_file() {
        discard();
        release_directory();
    }

    // Starts the new file for `target`, or for `name` in a directory held
    // open (which must outlast this). A link is written through: the file
    // it leads to is replaced. A pipe or a device there is written
    // directly. False, with errno set, when it cannot be made (EACCES for a
    // directory or a read-only file).
    bool open(const std::string& target);
    // `missing` says that the target is not there, as in a directory this
    // command made (a target there all the same is replaced).
    bool open(const open_directory& directory, const std::string& name, bool missing = false);
    int fd() const { return fd_; }
    // Whether it is a new regular file (not a pipe or device written as it
    // is).
    bool is_new_file() const { return kind_ == kind::unnamed || kind_ == kind::named; }

    // Flushes the new file and gives it the target's name; it keeps the
    // mode of the file it replaces. False, with errno set, when it fails;
    // the new file is gone then.
    bool commit();

    // Removes the new file; the target stays as it was.
    void discard();

  private:
    // Goes on once the target's directory is open; `known` is the target's
    // status when it is there (no link), none when it is missing.
    bool start(const struct stat* known);
    bool put_in_place();
    void release_directory();

    // How the new file is held: a pipe or device written directly, a file
    // without a name (linked in once whole), or one under a hidden name.
    enum class kind { none, direct, unnamed, named } kind_ = kind::none;
    int directory_fd_ = -1;
    bool owns_directory_ = false;
    std::string directory_;
    std::string name_;
    std::string temporary_; // the hidden name of a named one, in the directory
    int fd_ = -1;
    bool replaces_ = false;
    mode_t kept_mode_ = 0;
    uid_t kept_owner_ = 0;
    gid_t kept_group_ = 0;
};

// Opens a regular file `name` of a directory held open for reading, and
// reads its status into `info`; -1, with `failure` set, as for
// open_for_reading.
int open_for_reading(const open_directory& directory, const std::string& name, message& failure,
                     struct stat& info);

// Removes what a killed command left of its new files in a host directory:
// hidden names of whole_file that no running command holds. Each directory
// is looked at once in a run of the interpreter.
void clear_leftovers(const std::string& host_dir);

// Whether a host name is one that whole_file gives its new files.
bool is_leftover_name(std::string_view host_name);

// Copies the rest of `in` to the end of `out` (a regular file when
// `into_file`, else a pipe or a device), in pieces small enough for Ctrl-C
// to stop it between them: `size` bytes when that is known, else to the
// end. False, with `error` set (0 after Ctrl-C), when it did not reach the
// end of `in`.
bool copy_bytes(int in, int out, bool into_file, int& error, off_t size = -1);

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

// File times come from a coarse clock, so a change made just after a read
// may leave them as they were: what was read is trusted across a check of
// the times only when the file had not changed for a while before the read.
// True when `changed_seconds` (a modification or change time) is that old.
bool changed_long_ago(std::int64_t changed_seconds);

// The DOS error numbers a failed redirected write ends the command with.
using host::disk_full_status;
using host::write_fault_status;

} // namespace tovik::interpreter
