// The ways the console ends the process: the final texts with their exit
// statuses, and the diagnostics of console reads and writes that fail where
// no caller looks at the status.
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bounded_wait.h"
#include "console/console.h"
#include "console/console_testing.h"

namespace tovik {
namespace {

// Each exit case runs in a forked child, because the code under test ends its process.
// run_console_child feeds the case's input through one pipe, collects the child's two output
// streams through two others, and returns them with the wait status folded into one number. The
// first test compares that result with a table of exit_case rows, whose bodies run only in the
// child. The second test needs no child: it compares the strings problem_lines returns.
struct ending {
    std::string out;
    std::string err;
    int status = -1; // exit code, or 128 + signal
};

// Runs `body` in a child whose console reads `input` and writes into pipes.
// A body that returns ends the child with status 99.
ending run_console_child(const std::string& input, bool terminal,
                         const std::function<void(int in, int err)>& body) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "no pipes";
        return {};
    }
    // Unflushed stdio text would be copied into the child by fork and could come out twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // If the child kept its own write end of the input pipe, its reads would never see the end
        // of input.
        close(in[1]);
        close(out[0]);
        close(err[0]);
        console_start_on(in[0], out[1], err[1], terminal);
        // Memory is not shared after fork, so a gtest check that fails inside the body would not
        // fail the test; only bytes and the exit status get back.
        body(in[0], err[1]);
        _exit(99);
    }
    // With the parent's write ends closed, the reads below can end once the child is gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    ending result;
    // Drained before the wait, since a child blocked on a full pipe would never exit.
    result.out = test::read_until_closed(out[0]);
    result.err = test::read_until_closed(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    test::wait_for_child(pid, status);
    // A child killed by SIGKILL (9), for example, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

struct exit_case {
    const char* name;
    std::string input;
    bool terminal;
    std::function<void(int in, int err)> body;
    std::string out;
    std::string err;
    int status;
};

// The number was open a moment ago and is free again, so using it fails with EBADF. It holds only
// until the next open, dup or pipe reuses the number.
int closed_descriptor() {
    int fd = dup(0);
    close(fd);
    return fd;
}

TEST(console_exit, EndsWithItsTextsAndStatus) {
    const std::vector<exit_case> cases = {
        {"stop after a continued record", "", false,
         [](int, int) {
             // The record's leading blank is not printed, and its line stays open: the expected CR
             // LF after P comes from the stop.
             write_continued_record({lit(" P")});
             stop_program();
         },
         "P\r\nStop - Program terminated.\r\n\r\n", "", 0},
        {"stop after a line was read", "x\n", true,
         [](int, int) {
             // Here the line read has ended the prompt's line, so the stop text follows P
             // directly, with no CR LF between.
             write_continued_record({lit(" P")});
             auto line = fixed_text::blanks();
             read_line(line);
             stop_program(" ");
         },
         "P \r\n", "", 0},
        {"stop before any output", "", false, [](int, int) { stop_program(); },
         "Stop - Program terminated.\r\n", "", 0},
        {"a hook at the end that changes the status", "", false,
         [](int, int) {
             console_at_end([](int status) { return status == 0 ? 3 : status; });
             stop_program();
         },
         "Stop - Program terminated.\r\n", "", 3},
        {"return code 904", "", false,
         [](int, int) {
             write_record({lit(" A")});
             // An exit status keeps only the low 8 bits: 904 - 3 * 256 = 136, and 1000 in the next
             // case gives 232.
             stop_with_code("904", 904);
         },
         "A\r\nReturn code 904\r\n\r\n", "", 136},
        {"return code 1000", "", false, [](int, int) { stop_with_code("1000", 1000); },
         "Return code 1000\r\n", "", 232},
        {"end of input at an unchecked wait", "", false,
         [](int, int) {
             write_record({lit(" A")});
             wait_for_return(false);
         },
         "A\r\n", "tovik: console read failed: end of input\n", 1},
        {"Ctrl-Z at an unchecked wait", "\x1a\n", true,
         [](int, int) {
             write_continued_record({lit(" Tovik: hit Return.")});
             wait_for_return(false);
         },
         "Tovik: hit Return.\r\n", "tovik: console read failed: end of input\n", 1},
        {"a line at an unchecked wait goes on", "\n", false,
         [](int, int) { wait_for_return(false); }, "", "", 99},
        {"read error at an unchecked wait", "", false,
         [](int, int err) {
             // Output goes to the err pipe as well, so the out pipe must stay empty.
             console_start_on(closed_descriptor(), err, err, false);
             wait_for_return(false);
         },
         "", "tovik: console read failed: Bad file descriptor\n", 1},
        {"write to a closed descriptor", "", false,
         [](int in, int err) {
             console_start_on(in, closed_descriptor(), err, false);
             // Status 1 instead of 99 shows that the failure ends the process inside write_record,
             // before the body returns.
             write_record({lit(" A")});
         },
         "", "tovik: console write failed: Bad file descriptor\n", 1},
        {"write to a pipe nobody reads", "", false,
         [](int in, int err) {
             int unread[2];
             if (pipe(unread) == 0) {
                 // The pipe was made after the fork, so this closes its only read end. Status 1
                 // also shows that SIGPIPE did not kill the child, which would give 141.
                 close(unread[0]);
                 console_start_on(in, unread[1], err, false);
                 write_record({lit(" A")});
             }
         },
         "", "tovik: console write failed: Broken pipe\n", 1},
        {"write to a full device", "", false,
         [](int in, int err) {
             // On Linux each write to /dev/full fails with ENOSPC.
             console_start_on(in, open("/dev/full", O_WRONLY), err, false);
             write_record({lit(" A")});
         },
         "", "tovik: console write failed: No space left on device\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_console_child(c.input, c.terminal, c.body);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

// The browser's messages keep to lines of 79 columns, broken at blanks; the
// lines after the first are indented, and a word too long for a line stands
// whole on one of its own.
TEST(console_exit, ProblemLinesKeepTo79Columns) {
    // With the indent of 2 this word needs 102 columns, so it must overrun the limit unbroken.
    const std::string path(100, 'p');
    const std::string words = "C:\\Swap (/run/user/1000/tovik-scratch-directory/long) is in use by "
                              "another browser, process id 123456; end it first";
    // The prefix "tovik: " takes 7 columns, so 72 letters fill a line to exactly 79, and a further
    // " b" would make 81 and moves down. In the long message the first line stops at 73, as
    // "another" would take it to 81.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"short", "tovik: short\n"},
        {std::string(72, 'a'), "tovik: " + std::string(72, 'a') + "\n"},
        {std::string(72, 'a') + " b", "tovik: " + std::string(72, 'a') + "\n  b\n"},
        {words, "tovik: C:\\Swap (/run/user/1000/tovik-scratch-directory/long) is in use by\n"
                "  another browser, process id 123456; end it first\n"},
        {"cannot write " + path + " now", "tovik: cannot write\n  " + path + "\n  now\n"},
    };
    for (const auto& [message, lines] : cases) {
        EXPECT_EQ(problem_lines(message), lines) << message;
    }
}

} // namespace
} // namespace tovik
