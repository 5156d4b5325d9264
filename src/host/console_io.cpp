#include "host/console_io.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

std::size_t bytes_waiting(int fd) {
    int waiting = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) {
        return 0;
    }
    return static_cast<std::size_t>(waiting);
}

namespace {

// Waits for bytes to read on `fd`; false at `stop` or when the time passed.
bool wait_for_bytes(int fd, int timeout_ms, bool (*stop)()) {
    const timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int n = 0;
    {
        const blocked_signals interrupt{SIGINT};
        sigset_t waiting = interrupt.before();
        sigdelset(&waiting, SIGINT);
        do {
            if (stop()) {
                n = 0;
                break;
            }
            pollfd input{fd, POLLIN, 0};
            n = ppoll(&input, 1, timeout_ms < 0 ? nullptr : &limit, &waiting);
        } while (n < 0 && errno == EINTR && !stop());
    }
    // Asked again once the mask is back: a Ctrl-C held back meanwhile has
    // come in then.
    return n != 0 && !stop();
}

} // namespace

input_byte read_byte_waiting(int fd, char& byte, int timeout_ms, bool (*stop)()) {
    for (;;) {
        // A Ctrl-C held back while the wait ended is taken when the wait
        // puts the mask back: the terminal has then dropped the line, and a
        // read would wait for the next one.
        if (!wait_for_bytes(fd, timeout_ms, stop)) {
            return stop() ? input_byte::stopped : input_byte::timed_out;
        }
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR && !stop()) {
            continue;
        }
        if (n == 1) {
            return input_byte::got;
        }
        return n == 0 ? input_byte::ended : input_byte::stopped;
    }
}

unique_fd open_controlling_terminal() {
    return unique_fd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
}

bool is_seekable(int fd) {
    // Asking for the current offset moves nothing, and fails on a pipe.
    return lseek(fd, 0, SEEK_CUR) >= 0;
}

void put_back(int fd, std::size_t count) {
    lseek(fd, -static_cast<off_t>(count), SEEK_CUR);
}

void fail_writes_to_broken_pipes(ignored_pipe_signal ignored) {
    if (ignored == ignored_pipe_signal::reset_for_children || !signal_ignored(SIGPIPE)) {
        set_signal_handler(SIGPIPE, ignore_broken_pipe, SA_RESTART);
    }
}

int interrupted_status() {
    // The shell's convention: 128 + 2 = 130.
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
