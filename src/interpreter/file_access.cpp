#include "interpreter/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovik::interpreter {

int open_for_reading(const std::string& host_path, message& failure) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer, and
    // some devices wait for a carrier; the type is checked before any read.
    int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        failure =
            errno == ENOENT || errno == ENOTDIR ? message::file_not_found : message::access_denied;
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        failure = message::access_denied;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

bool same_regular_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool is_own_output(const std::string& host_path) {
    struct stat file {};
    struct stat output {};
    return stat(host_path.c_str(), &file) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
           same_regular_file(file, output);
}

bool is_own_output(int fd) {
    struct stat file {};
    struct stat output {};
    return fd != STDOUT_FILENO && fstat(fd, &file) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
           same_regular_file(file, output);
}

output_mark mark_output(int fd) {
    output_mark mark;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        mark.regular = true;
        off_t at = lseek(fd, 0, SEEK_CUR);
        mark.start = at < 0 ? 0 : at;
        if ((fcntl(fd, F_GETFL) & O_APPEND) != 0) {
            mark.start = info.st_size;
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
        if (ftruncate(fd, mark.start + static_cast<off_t>(output_whole_lines())) != 0) {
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

} // namespace tovik::interpreter
