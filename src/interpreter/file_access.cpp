#include "interpreter/file_access.h"

#include <cerrno>
#include <ctime>

#include "host/console_io.h"
#include "interpreter/file_io.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

int open_for_reading(const std::string& host_path, message& failure) {
    // Without waiting: opening a FIFO for reading would wait for a writer,
    // and some devices wait for a carrier; the type is checked before any
    // read.
    int fd = host::open_file(host_path, host::for_reading | host::without_waiting);
    if (fd < 0) {
        failure =
            errno == ENOENT || errno == ENOTDIR ? message::file_not_found : message::access_denied;
        return -1;
    }
    auto info = host::status_of(fd);
    if (!info || !info->is_regular()) {
        host::close_file(fd);
        failure = message::access_denied;
        return -1;
    }
    host::make_waiting(fd);
    return fd;
}

namespace {

bool same_regular_file(const std::optional<host::file_status>& a,
                       const std::optional<host::file_status>& b) {
    return a && b && a->is_regular() && b->is_regular() && a->same_entry(*b);
}

} // namespace

bool is_own_output(const std::string& host_path) {
    return same_regular_file(host::status_of(host_path), host::status_of(host::standard_output));
}

bool is_own_output(int fd) {
    return fd != host::standard_output &&
           same_regular_file(host::status_of(fd), host::status_of(host::standard_output));
}

int open_for_reading(const open_directory& directory, const std::string& name, message& failure,
                     host::file_status& info) {
    // Without waiting, as above; a regular file reads the same so.
    int fd = host::open_at(directory.fd(), name.c_str(), host::for_reading | host::without_waiting);
    if (fd < 0) {
        failure =
            errno == ENOENT || errno == ENOTDIR ? message::file_not_found : message::access_denied;
        return -1;
    }
    auto status = host::status_of(fd);
    if (!status || !status->is_regular()) {
        host::close_file(fd);
        failure = message::access_denied;
        return -1;
    }
    info = *status;
    return fd;
}

namespace {

// How many bytes one step of a copy moves: small enough for Ctrl-C to stop
// it within a fraction of a second on a slow disk.
constexpr std::size_t copy_step = 8 << 20;

// Errors that say the kernel cannot copy between these two files so, and
// the next way is to be tried.
bool try_next_way(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF;
}

} // namespace

bool copy_bytes(int in, int out, bool into_file, int& error, std::int64_t size) {
    // Into a pipe or a device, plain writes, which Ctrl-C cuts short.
    enum class way { range, sendfile, loop };
    way how = into_file ? way::range : way::loop;
    std::int64_t copied = 0;
    while (how != way::loop) {
        if (size >= 0 && copied >= size) {
            return true;
        }
        if (break_requested()) {
            error = 0;
            return false;
        }
        std::ptrdiff_t n = how == way::range ? host::copy_range(in, out, copy_step)
                                             : host::send_bytes(in, out, copy_step);
        if (n == 0) {
            return true;
        }
        if (n > 0) {
            copied += n;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!try_next_way(errno)) {
            error = errno;
            return false;
        }
        how = how == way::range ? way::sendfile : way::loop;
    }
    bool written = true;
    read_end end = read_all(
        in, [] { return !break_requested(); },
        [&](std::string_view block) { return written = write_all(out, block, error); }, 256 * 1024);
    if (break_requested()) {
        error = 0;
        return false;
    }
    if (end == read_end::failed) {
        error = errno;
    }
    return end == read_end::end;
}

output_mark mark_output(int fd) {
    output_mark mark;
    if (auto info = host::status_of(fd); info && info->is_regular()) {
        mark.regular = true;
        std::int64_t at = host::position_of(fd);
        mark.start = at < 0 ? 0 : at;
        if (host::is_appending(fd)) {
            mark.start = static_cast<std::int64_t>(info->size);
        }
    }
    return mark;
}

int finish_output(int fd, const output_mark& mark, char drive, int status) {
    int error = output_failure();
    if (error == 0) {
        return status;
    }
    if (mark.regular) {
        // A cut line could name another entry (p169.txt of p169.txt.bak):
        // only whole lines stay.
        if (!host::cut_to(fd, mark.start + static_cast<std::int64_t>(output_whole_lines()))) {
            // Nothing more can be done; the failure is reported below.
        }
    }
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        report(message::insufficient_space);
        return disk_full_status;
    }
    if (error == EPIPE) {
        // The reader went away: nobody is left to tell.
        return status != 0 ? status : 1;
    }
    report(message::write_fault, std::string(1, drive));
    return write_fault_status;
}

bool changed_long_ago(std::int64_t changed_seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - changed_seconds > 2;
}

} // namespace tovik::interpreter
