// The ways the browser ends, each run in a child process of its own: the
// bytes it leaves on the console and its exit status.
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "bounded_wait.h"
#include "console/console.h"
#include "console/console_testing.h"
#include "exits/exits.h"
#include "screen/screen.h"
#include "state/browser_state.h"

namespace tovik {
namespace {

// Runs each way out of the browser in a forked child and compares the bytes and status it leaves
// with a table. A test hands its table to check, which passes each body to run_to_the_end; that
// forks, lets the body end the process, waits, and reads the output file back. Since state and
// console are set up inside the child, one case cannot affect the next. A body that returns
// instead of exiting shows up as status 99.
struct ending {
    std::string output;
    int status = -1; // exit status, or 128 + signal
};

// Runs `body` in a child on a fresh console whose output goes to a file.
ending run_to_the_end(const std::function<void()>& body) {
    std::FILE* output = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    EXPECT_NE(output, nullptr);
    EXPECT_NE(errors, nullptr);
    // The expectations above only record a failure, so this return is what keeps fileno and the
    // fork from going on with a null stream.
    if (output == nullptr || errors == nullptr) {
        return {};
    }
    // Text still buffered in stdio would be copied into the child by the fork and could come out
    // twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int input = open("/dev/null", O_RDONLY);
        state = browser_state{};
        console_start_on(input, fileno(output), fileno(errors), true);
        body();
        _exit(99); // the exits never return
    }
    ending result;
    int wait_status = 0;
    EXPECT_TRUE(test::wait_for_child(child, wait_status));
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    // Parent and child share the file offset, which the child's writes have moved forward. Reading
    // by explicit position starts at byte 0 regardless, and the wait above means that the output
    // is complete.
    while ((n = pread(fileno(output), buffer, sizeof buffer, at)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    std::fclose(output);
    std::fclose(errors);
    return result;
}

struct exit_case {
    const char* name;
    std::function<void()> body;
    std::string output;
    int status;
};

void check(const std::vector<exit_case>& cases) {
    for (const exit_case& c : cases) {
        SCOPED_TRACE(c.name);
        const ending result = run_to_the_end(c.body);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.status, c.status);
    }
}

TEST(Exits, QuitAndEndOfInputClearTheScreenAndEndWithStatusZero) {
    check({
        {"quit on a fresh line", [] { quit_browser(); },
         "\x1b[H\x1b[J\r\nStop - Program terminated.\r\n\r\n", 0},
        {"quit after a prompt",
         [] {
             // The record's leading blank is not part of the expected output, which begins with
             // the escape sequence. The clearing sequence then follows one blank later on the same
             // line, with no line break between.
             write_continued_record({lit(" \x1b[1m")});
             quit_browser();
         },
         "\x1b[1m \x1b[H\x1b[J\r\nStop - Program terminated.\r\n\r\n", 0},
        {"end of input on a fresh line", [] { end_of_input_exit(); }, "\x1b[H\x1b[J\r\n \r\n\r\n",
         0},
        {"end of input after a prompt",
         [] {
             write_continued_record({lit(" \x1b[1m")});
             end_of_input_exit();
         },
         "\x1b[1m \x1b[H\x1b[J\r\n \r\n\r\n", 0},
    });
}

TEST(Exits, ListingErrorsFollowTheScreenWithMessageCodeAndStatus) {
    // Each error comes while a page is being drawn: the screen is kept.
    const auto after_a_row = [](listing_failure failure, std::int32_t site) {
        // The closure runs in the child long after after_a_row has returned, so it holds copies of
        // both arguments; references would dangle.
        return [failure, site] {
            write_record({lit(" __________ name.txt")});
            listing_error_exit(failure, site);
        };
    };
    const std::string row = "__________ name.txt\r\n";
    // A process passes on only the low eight bits of its status, so each expected status is the
    // return code modulo 256: 902 - 768 = 134 and 1000 - 768 = 232. The site number appears for
    // reading, backspacing and rewinding, but not for opening or closing.
    check({
        {"reading on a fresh line", [] { listing_error_exit(listing_failure::reading, 2); },
         "Error reading file C:\\Swap\\Tovik.Tmp at          2\r\nReturn code 902\r\n\r\n", 134},
        {"opening", after_a_row(listing_failure::opening, 0),
         row + "Error opening C:\\Swap\\Tovik.Tmp\r\nReturn code 1000\r\n\r\n", 232},
        {"opening shows no site", after_a_row(listing_failure::opening, 7),
         row + "Error opening C:\\Swap\\Tovik.Tmp\r\nReturn code 1000\r\n\r\n", 232},
        {"reading", after_a_row(listing_failure::reading, 1),
         row + "Error reading file C:\\Swap\\Tovik.Tmp at          1\r\nReturn code 902\r\n\r\n",
         134},
        {"closing", after_a_row(listing_failure::closing, 0),
         row + "Error closing file C:\\Swap\\Tovik.Tmp\r\nReturn code 903\r\n\r\n", 135},
        {"backspacing", after_a_row(listing_failure::backspacing, 3),
         row +
             "Error backspacing file C:\\Swap\\Tovik.Tmp at          3\r\nReturn code 904\r\n\r\n",
         136},
        {"rewinding", after_a_row(listing_failure::rewinding, 2),
         row + "Error rewinding file C:\\Swap\\Tovik.Tmp at          2\r\nReturn code 905\r\n\r\n",
         137},
    });
}

} // namespace
} // namespace tovik
