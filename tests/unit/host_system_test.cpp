// The host pieces shared by the browser and the interpreter: writing all of
// a buffer, telling a program file, and the running program's own path.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/system.h"
#include "temp_tree.h"

namespace tovik {
namespace {

bool stop_now() {
    return true;
}

extern "C" void note_tick(int) {}

// A timer's signal, caught without SA_RESTART, cuts the writes to a pipe
// short (or fails them with EINTR before they take anything) while the
// reader drains it a little at a time.
TEST(HostSystem, WriteAllSendsEveryByteThroughInterruptedWrites) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string text(8 << 20, 'x');
    for (std::size_t k = 0; k < text.size(); k += 4093) {
        text[k] = static_cast<char>(k % 251); // NUL and CP437 bytes among them
    }
    std::string received;
    std::thread reader([&] {
        char buffer[512];
        ssize_t n;
        // The timer's signal may land in this thread too.
        while ((n = read(ends[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
            }
        }
    });
    struct sigaction old {};
    host::set_signal_handler(SIGALRM, note_tick, 0, &old);
    itimerval every{{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &every, nullptr);
    EXPECT_TRUE(host::write_all(ends[1], text));
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

TEST(HostSystem, WriteAllStopsWhenAskedAndReportsAFailedWrite) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    errno = 0;
    EXPECT_FALSE(host::write_all(ends[1], "never", stop_now));
    EXPECT_EQ(errno, EINTR);
    // The read end takes no writes.
    errno = 0;
    EXPECT_FALSE(host::write_all(ends[0], "refused"));
    EXPECT_EQ(errno, EBADF);
    close(ends[1]);
    char c = 0;
    EXPECT_EQ(read(ends[0], &c, 1), 0) << "a stopped write sent something";
    close(ends[0]);
}

TEST(HostSystem, AnExecutableFileIsARegularFileWithExecutePermission) {
    test::temp_tree tree;
    auto program = tree.file("program", "#!/bin/sh\n");
    chmod(program.c_str(), 0755);
    auto text = tree.file("text", "x");
    chmod(text.c_str(), 0644);
    auto directory = tree.dir("directory");
    chmod(directory.c_str(), 0755);
    struct case_row {
        std::filesystem::path path;
        bool executable;
    };
    for (const auto& c : {case_row{program, true}, case_row{text, false},
                          case_row{directory, false}, case_row{tree.path("missing"), false}}) {
        EXPECT_EQ(host::is_executable_file(c.path.string()), c.executable) << c.path;
    }
}

TEST(HostSystem, OwnProgramPathNamesThisTestProgram) {
    auto self = host::own_program_path();
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(std::filesystem::path(*self).filename(), "host_system_test");
    EXPECT_TRUE(host::is_executable_file(*self));
}

} // namespace
} // namespace tovik
