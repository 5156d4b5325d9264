#include "host/console_io.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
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
        if (errno == EINTR && stop != nullptr && stop()) {
            errno = EINTR;
            return -1;
        }
        if (errno != EINTR) {
            // Someone left the descriptor non-blocking: wait for input.
            pollfd wanted{fd, POLLIN, 0};
            poll(&wanted, 1, -1);
        }
    }
}

bool is_seekable(int fd) {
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
    return 128 + SIGINT;
}

held_error_output::held_error_output() {
    file_ = memfd_create("tovik-errors", MFD_CLOEXEC);
    if (file_ < 0) {
        return;
    }
    saved_ = fcntl(standard_error, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(file_, standard_error) < 0) {
        release();
    }
}

held_error_output::~held_error_output() {
    release();
}

std::string held_error_output::release() {
    std::string written;
    if (saved_ >= 0) {
        dup2(saved_, standard_error);
        close(saved_);
        saved_ = -1;
    }
    if (file_ >= 0) {
        // Error messages are short: more than this is not kept.
        constexpr std::size_t most = 1 << 16;
        written.resize(most);
        const ssize_t n = pread(file_, written.data(), most, 0);
        written.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        close(file_);
        file_ = -1;
    }
    return written;
}

void end_now(int status) {
    _exit(status);
}

} // namespace tovik::host
