// The console reading typed bytes from a pipe and writing into temporary
// files, so that a screen test can read back every byte it wrote.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/console_testing.h"

namespace tovik {

class console_on_files : public ::testing::Test {
  protected:
    void SetUp() override {
        output_ = std::tmpfile();
        errors_ = std::tmpfile();
        ASSERT_NE(output_, nullptr);
        ASSERT_NE(errors_, nullptr);
    }
    void TearDown() override {
        if (input_ >= 0) {
            close(input_);
        }
        std::fclose(output_);
        std::fclose(errors_);
    }

    // Restarts the console, in terminal mode or not, with `typed` waiting on
    // its input and the end of input after it.
    void start(const std::string& typed, bool terminal) {
        if (input_ >= 0) {
            close(input_);
        }
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        close(ends[1]);
        input_ = ends[0];
        console_start_on(input_, fileno(output_), fileno(errors_), terminal);
    }

    // The bytes of the output from offset `from` on.
    std::string written_from(off_t from) const {
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = pread(fileno(output_), buffer, sizeof buffer, from)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            from += n;
        }
        return bytes;
    }

    std::FILE* output_ = nullptr;
    std::FILE* errors_ = nullptr;
    int input_ = -1;
};

} // namespace tovik
