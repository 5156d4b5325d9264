// The console reading from a pipe that holds the given bytes and writing
// into another, whose bytes the test takes back.
#pragma once

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/console_testing.h"

namespace tovik {

class piped_console {
  public:
    piped_console(const std::string& input, bool terminal) {
        if (pipe(input_) != 0 || pipe(output_) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        fcntl(output_[0], F_SETFL, O_NONBLOCK);
        EXPECT_EQ(write(input_[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(input_[1]);
        input_[1] = -1;
        restart(terminal);
    }
    ~piped_console() {
        for (int fd : {output_[0], output_[1], input_[0], input_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    piped_console(const piped_console&) = delete;
    piped_console& operator=(const piped_console&) = delete;

    // Starts the console afresh on the same pipes.
    void restart(bool terminal) { console_start_on(input_[0], output_[1], output_[1], terminal); }

    // Everything written since the last call.
    std::string take() {
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = read(output_[0], buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

  private:
    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
};

} // namespace tovik
