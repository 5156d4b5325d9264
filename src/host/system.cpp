/*
 * Thin wrappers over POSIX calls for output, signals, short sleeps and files. Most keep no state
 * between calls; blocked_signals alone holds something, the earlier signal mask, from its
 * constructor to its destructor. Failures come back as return values, with errno left for the
 * caller by write_all and replace_file_privately, the second of which builds on the first.
 */
#include "host/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace tovik::host {

bool write_all(int fd, std::string_view data, bool (*stop)(), stop_check when,
               std::size_t* written) {
    // `data` shrinks from the front as bytes go out, so the count is the first size less what
    // remains: 10 bytes with 4 left gives 6. Each return below goes through `done` to report it.
    const std::size_t size = data.size();
    auto done = [&](bool whole) {
        if (written != nullptr) {
            *written = size - data.size();
        }
        return whole;
    };
    // Asked at the moment `when` names; errno EINTR when it says stop.
    auto stopped = [&](stop_check moment) {
        if (stop == nullptr || when != moment || !stop()) {
            return false;
        }
        errno = EINTR;
        return true;
    };
    while (!data.empty()) {
        if (stopped(stop_check::before_each_write)) {
            return done(false);
        }
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            if (stopped(stop_check::after_interruption)) {
                return done(false);
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone left the descriptor non-blocking: wait for room.
            pollfd wanted{fd, POLLOUT, 0};
            // The wait has no time limit. Whatever else ends it, the loop goes back to write,
            // which either makes progress or sets the errno to report.
            if (poll(&wanted, 1, -1) < 0 && errno == EINTR &&
                stopped(stop_check::after_interruption)) {
                return done(false);
            }
            continue;
        }
        if (n < 0) {
            return done(false);
        }
        // A write that takes nothing sets no errno, and trying again could loop forever.
        if (n == 0) {
            errno = EIO;
            return done(false);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return done(true);
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    // `<=` lets an empty last piece through: for "a;" the second turn starts at 2, the size, and
    // adds "". The pieces point into `text`, which must outlive them.
    while (at <= text.size()) {
        std::size_t end = text.find(separator, at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

void set_signal_handler(int signal_number, void (*handler)(int), int flags, struct sigaction* old) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal_number, &action, old);
}

bool signal_ignored(int signal_number) {
    struct sigaction current {};
    // With no new action given, sigaction only reads the current one.
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

blocked_signals::blocked_signals(std::initializer_list<int> signal_numbers) {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : signal_numbers) {
        sigaddset(&held, signal_number);
    }
    sigprocmask(SIG_BLOCK, &held, &before_);
}

blocked_signals::~blocked_signals() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void pause_for(int milliseconds) {
    // The nanoseconds must stay below one second, hence the split: 1500 gives 1 s and 500000000
    // ns.
    const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

std::optional<std::string> own_program_path() {
    std::error_code failed;
    auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed || self.empty()) {
        return std::nullopt;
    }
    return self.string();
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

bool replace_file_privately(const std::string& path, std::string_view content) {
    std::string temporary = path + ".XXXXXX";
    // mkstemp creates the file anew, mode 0600, and never through a link.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    const bool written = write_all(fd, content);
    // Kept at once, since close and unlink may overwrite errno; the first failure is the one
    // reported.
    int error = written ? 0 : errno;
    // close can report a write error that came late, so the rename waits for it.
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

} // namespace tovik::host
