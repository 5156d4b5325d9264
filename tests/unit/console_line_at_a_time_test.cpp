// Redirected input is read a line at a time and never further, so that a
// program the browser starts next reads the lines after it, as on DOS.
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "console/console.h"
#include "console/console_testing.h"

namespace tovik {
namespace {

// Drives two read_line calls over one input, first from a file and then from a pipe, and checks
// what they leave on the descriptor. The console and rest_of share that descriptor, so a byte the
// console had read ahead would be missing from the drained rest. The drain comes last, because it
// runs to the end of input.
std::string rest_of(int fd) {
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

TEST(ConsoleLineAtATime, ALineReadLeavesTheRestForTheNextReader) {
    const std::string input = "one\r\n" + std::string(300, 'x') + "\ntwo\nthree";
    const std::string after_second = "two\nthree";
    std::FILE* output = std::tmpfile();
    ASSERT_NE(output, nullptr);
    for (bool file : {true, false}) {
        SCOPED_TRACE(file ? "a file" : "a pipe");
        int fd = -1;
        int ends[2] = {-1, -1};
        std::FILE* stored = nullptr;
        if (file) {
            stored = std::tmpfile();
            ASSERT_NE(stored, nullptr);
            ASSERT_EQ(write(fileno(stored), input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
            // The write left the shared offset at the end of the file; without this rewind the
            // first read_line would meet the end of input.
            lseek(fileno(stored), 0, SEEK_SET);
            fd = fileno(stored);
        } else {
            ASSERT_EQ(pipe(ends), 0);
            ASSERT_EQ(write(ends[1], input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
            // With no write end open, rest_of gets its end of input after the last byte instead of
            // blocking.
            close(ends[1]);
            fd = ends[0];
        }
        console_start_on(fd, fileno(output), fileno(output), false);
        auto line = fixed_text::blanks();
        ASSERT_EQ(read_line(line), read_ok);
        EXPECT_EQ(std::string(line.first(5)), "one  ");
        ASSERT_EQ(read_line(line), read_ok);
        // Of the 300 x's 255 are kept, but the other 45 are consumed too: the rest checked below
        // begins at "two".
        EXPECT_EQ(significant_length(line), 255);
        // What a child would read next.
        EXPECT_EQ(rest_of(fd), after_second);
        if (file) {
            std::fclose(stored);
        } else {
            close(ends[0]);
        }
    }
    std::fclose(output);
}

} // namespace
} // namespace tovik
