/*
 * Thin wrappers over POSIX calls for reading descriptors, handling SIGPIPE and ending the process,
 * with read failures left in errno for the caller.
 */
#include "host/console_io.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "host/system.h"

namespace tovik::host {

namespace {

extern "C" void ignore_broken_pipe(int) {}

} // namespace

bool is_terminal(int fd) {
    return isatty(fd) != 0;
}

ssize_t read_once(int fd, char* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t read_waiting(int fd, char* buffer, std::size_t size, bool (*stop)()) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return n;
        }
        // An interruption without a stop request goes straight back to read.
        if (errno == EINTR && stop != nullptr && stop()) {
            errno = EINTR;
            return -1;
        }
        if (errno != EINTR) {
            // Someone left the descriptor non-blocking: wait for input.
            pollfd wanted{fd, POLLIN, 0};
            // Waits without a time limit; its result is not needed, since the next read reports
            // data, end or error.
            poll(&wanted, 1, -1);
        }
    }
}

bool is_seekable(int fd) {
    // Asking for the current offset moves nothing, and fails on a pipe.
    return lseek(fd, 0, SEEK_CUR) >= 0;
}

void put_back(int fd, std::size_t count) {
    lseek(fd, -static_cast<off_t>(count), SEEK_CUR);
}

void fail_writes_to_broken_pipes() {
    if (!signal_ignored(SIGPIPE)) {
        set_signal_handler(SIGPIPE, ignore_broken_pipe, SA_RESTART);
    }
}

int interrupted_status() {
    // The shell's convention: 128 + 2 = 130.
    return 128 + SIGINT;
}

void end_now(int status) {
    _exit(status);
}

} // namespace tovik::host
