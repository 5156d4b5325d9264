// Waits of a test on a child process, each with a bound: a child that hangs
// fails its test in seconds instead of holding the run until its timeout.
#pragma once

#include <chrono>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tovik::test {

inline constexpr std::chrono::seconds child_bound{10};

// Waits for the child to end; one still running after the bound is killed
// and the test fails. The wait status is as waitpid gives it.
inline bool wait_for_child(pid_t pid, int& status, std::chrono::milliseconds bound = child_bound) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (true) {
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return true;
        }
        if (ended < 0) {
            ADD_FAILURE() << "waitpid failed";
            return false;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the child did not end within the bound";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Asks `condition` again, a short pause apart, until it holds or the bound
// has passed: the way to wait for a state of another process that it does
// not announce (what /proc shows of it). Whether the condition held.
template <typename Condition>
bool poll_until(Condition condition, std::chrono::milliseconds bound = child_bound,
                std::chrono::microseconds pause = std::chrono::milliseconds(1)) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// What is written to fd until every writer has closed it, or as much as
// came within the bound (the test then fails).
inline std::string read_until_closed(int fd, std::chrono::milliseconds bound = child_bound) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    std::string bytes;
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            ADD_FAILURE() << "the output was not closed within the bound";
            return bytes;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace tovik::test
