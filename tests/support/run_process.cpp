/*
 * Starts a program with pipes as its three standard streams and serves all of them from one poll
 * loop, so that neither side waits for good on a full pipe. The loop lasts until both outputs have
 * reached their end or the time is up; the child is reaped after it, and its end becomes one
 * number. A small text helper beside it turns wrapped message lines back into one line.
 */
#include "run_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tovik::test {

namespace {

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // If the child kept in[1], its own standard input would never reach an end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        if (options.file_size_limit > 0) {
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
            _exit(126);
        }
        for (const auto& [name, value] : options.env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // execv returns only on failure, so 127 means the program did not start, and 126 above
        // that its directory could not be entered.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held these write ends, out[0] and err[0] would never report their end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    set_nonblocking(in[1]);
    set_nonblocking(out[0]);
    set_nonblocking(err[0]);
    // A child may end without reading its input; the write below then fails with EPIPE instead of
    // killing the test. Set after the fork, so the child does not inherit it.
    signal(SIGPIPE, SIG_IGN);

    process_result result;
    std::size_t written = 0;
    if (options.input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // poll skips a descriptor of -1 and leaves its revents at 0, so a finished stream keeps
        // its place.
        pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                         {err_open ? err[0] : -1, POLLIN, 0},
                         {in[1], POLLOUT, 0}};
        poll(fds, 3, 200);
        char buffer[65536];
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents != 0) {
                ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    (k == 0 ? out_open : err_open) = false;
                }
            }
        }
        if (in[1] >= 0 && fds[2].revents != 0) {
            ssize_t n =
                write(in[1], options.input.data() + written, options.input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if (written == options.input.size() || (n < 0 && errno == EPIPE)) {
                close(in[1]);
                in[1] = -1;
            }
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds are compared: a limit of 60 acts once the difference is 61.
        if (now.tv_sec - start.tv_sec > options.timeout_seconds) {
            kill(pid, SIGKILL);
            break;
        }
    }
    if (in[1] >= 0) {
        close(in[1]);
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by SIGKILL (9) gives 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string unwrapped_message(std::string_view text, std::string_view line_end) {
    // With "\n" as line end, "one\n  two" becomes "one two"; a line end without the two blanks
    // stays.
    const std::string join = std::string(line_end) + "  ";
    std::string joined;
    joined.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(join, from)) != std::string_view::npos;
         from = at + join.size()) {
        joined.append(text.substr(from, at - from));
        joined += ' ';
    }
    joined.append(text.substr(from));
    return joined;
}

} // namespace tovik::test
