// The interpreter under faults: output that cannot be written (a full disk,
// a file size limit, a reader that went away), special files that would
// block it, and links that lead out of the drives.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../interpreter/interpreter_fixture.h"

namespace tovik::test {
namespace {

// Puts the interpreter in front of output, files and links that fail it, then checks message,
// status and what is left on disk. Faults that a path can cause, such as a link to a full device
// or a FIFO, go through the fixture's run_line. A size limit or a pipe without a reader must be
// set up between fork and exec, so those tests use run_constrained, which gives back standard
// error and a status but no output.
class interpreter_faults : public interpreter_test {
  protected:
    void SetUp() override {
        tree.file("work/readme.txt", "first line\r\nsecond line\r\n");
        // The names p0.txt to p1999.txt make DIR /B write over 20,000 bytes, at 8 to 11 bytes a
        // line with CR LF. The size limit test cuts at 5000, so far fewer files would leave it
        // nothing to cut.
        for (int k = 0; k < 2000; ++k) {
            tree.file("work/p" + std::to_string(k) + ".txt");
        }
    }

    // Runs command.com /c LINE in a child with a file size limit (writes
    // beyond it fail with EFBIG) or with its output a pipe nobody reads.
    struct ended {
        int status = -1; // exit code, or 128 + signal
        std::string err;
    };
    // A size_limit of 0 sets no limit. The line is passed on only to the default program; another
    // program is started without arguments.
    ended run_constrained(const std::string& line, long size_limit, bool closed_pipe,
                          const std::string& program = COMMAND_COM_BINARY) {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            return {};
        }
        process_options o = options();
        pid_t pid = fork();
        if (pid == 0) {
            // The child leaves by _exit, so a failure here cannot run on into the test program's
            // own code. 126 means the directory could not be entered, 127 that the program could
            // not be started.
            if (chdir(o.directory.c_str()) != 0) {
                _exit(126);
            }
            for (const auto& [name, value] : o.env) {
                if (value) {
                    setenv(name.c_str(), value->c_str(), 1);
                } else {
                    unsetenv(name.c_str());
                }
            }
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(err[1], 2);
            if (closed_pipe) {
                // Writing fails with EPIPE only once every read end is closed, so the child closes
                // its copy here and the parent closes its own after the fork.
                close(out[0]);
                dup2(out[1], 1);
            } else {
                dup2(null, 1);
            }
            // An ignored signal stays ignored across exec. With SIGPIPE back at its default the
            // program has to handle a closed pipe itself, or it is killed by signal 13 and the
            // status becomes 128 + 13 = 141.
            signal(SIGPIPE, SIG_DFL);
            if (size_limit > 0) {
                // Passing the limit raises SIGXFSZ, which kills by default. Ignored here and still
                // ignored after exec, it lets the write return EFBIG.
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{static_cast<rlim_t>(size_limit), static_cast<rlim_t>(size_limit)};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (program == COMMAND_COM_BINARY) {
                execl(program.c_str(), program.c_str(), "/c", line.c_str(), nullptr);
            } else {
                execl(program.c_str(), program.c_str(), nullptr);
            }
            _exit(127);
        }
        close(out[0]);
        close(out[1]);
        // While the parent held this write end, the read loop below would never reach the end of
        // input.
        close(err[1]);
        ended result;
        char buffer[4096];
        ssize_t n;
        // Reads to the end before waiting, since a child blocked on a full pipe would never exit
        // and waitpid would hang.
        while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
            result.err.append(buffer, static_cast<std::size_t>(n));
        }
        close(err[0]);
        int raw = 0;
        waitpid(pid, &raw, 0);
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return result;
    }
};

// ---- Output that cannot be written ----

TEST_F(interpreter_faults, WriteToAFullDeviceIsReportedWithANonZeroStatus) {
    // /dev/full opens without trouble and fails each write with ENOSPC, so the fault comes after
    // the redirection has been accepted.
    std::filesystem::create_symlink("/dev/full", tree.path("work/full"));
    for (const std::string& line :
         std::vector<std::string>{"dir /b >full", "echo hi >full", "type readme.txt >full",
                                  "dir /b /s >>full", "ver>full"}) {
        SCOPED_TRACE(line);
        auto r = run_line(line);
        EXPECT_EQ(r.err, "Insufficient disk space\r\n");
        EXPECT_EQ(r.exit_status, 39);
    }
}

// The limit counts from the start of the file, so the 10 bytes of the old line use up part of the
// 5000 in the >> row. A write may stop in the middle of a name; that partial line has to go, and
// the old text has to stay.
TEST_F(interpreter_faults, OutputCutShortKeepsOnlyItsWholeLines) {
    struct row {
        std::string line;
        std::string file;
        std::string kept_before; // what the file held before, kept whole
    };
    const std::vector<row> rows = {
        {"dir /b /l /on >c:\\swap\\list.txt", "swap/list.txt", ""},
        {"dir /b /l /on >>c:\\swap\\more.txt", "swap/more.txt", "old line\r\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        if (!r.kept_before.empty()) {
            tree.file(r.file, r.kept_before);
        }
        auto result = run_constrained(r.line, 5000, false);
        EXPECT_EQ(result.err, "Insufficient disk space\r\n");
        EXPECT_EQ(result.status, 39);
        std::string listing = tree.read(r.file);
        ASSERT_GT(listing.size(), r.kept_before.size() + 100);
        EXPECT_LE(listing.size(), 5000u);
        EXPECT_EQ(listing.substr(0, r.kept_before.size()), r.kept_before);
        EXPECT_EQ(listing.substr(listing.size() - 2), "\r\n") << "a cut line was kept";
        // /L prints lower case and the files were made in lower case, so each line can be looked
        // up as it stands. A name cut to p12 would find nothing.
        for (const auto& name : lines_of(listing.substr(r.kept_before.size()))) {
            if (!name.empty()) {
                EXPECT_TRUE(tree.exists("work/" + name)) << "not an entry: " << name;
            }
        }
    }
}

TEST_F(interpreter_faults, OutputToAClosedPipeEndsTheCommandQuietly) {
    std::string big;
    for (int k = 0; k < 20000; ++k) {
        big += "line " + std::to_string(k) + "\r\n";
    }
    tree.file("work/big.txt", big);
    for (const std::string& line :
         std::vector<std::string>{"type big.txt", "dir /b", "more<big.txt"}) {
        SCOPED_TRACE(line);
        auto r = run_constrained(line, 0, true);
        EXPECT_NE(r.status, 0);
        EXPECT_LT(r.status, 128) << "ended by a signal";
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(interpreter_faults, BrowserWritingToAClosedPipeEndsWithItsMessage) {
    auto r = run_constrained("", 0, true, TOVIK_BINARY);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tovik: console write failed"), std::string::npos) << r.err;
}

// ---- Special files ----

TEST_F(interpreter_faults, FifosSocketsAndDevicesAreRefusedWithoutWaiting) {
    // Opening a FIFO to read normally waits for a writer, and /dev/zero never ends, so a command
    // that did not check the kind of file would hang.
    ASSERT_EQ(mkfifo(tree.path("work/pipe").c_str(), 0600), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = tree.path("work/sock").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_symlink("/dev/zero", tree.path("work/zero"));
    for (const std::string& name : std::vector<std::string>{"pipe", "sock", "zero"}) {
        for (const std::string& line :
             {"type " + name, "more<" + name, "copy " + name + " c:\\work\\copy.txt",
              "type c:\\work\\" + name, "more " + name}) {
            SCOPED_TRACE(line);
            auto r = run_line(line);
            EXPECT_NE(r.exit_status, -1) << "it waited";
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_TRUE(contains(r.err, "Access denied")) << r.err;
            EXPECT_FALSE(tree.exists("work/copy.txt"));
        }
    }
    close(sock);
    // The interpreter's own device still reads as empty.
    for (const std::string& line : std::vector<std::string>{"more<nul", "dir /b >nul"}) {
        auto r = run_line(line);
        EXPECT_EQ(r.exit_status, 0) << line << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
}

TEST_F(interpreter_faults, UnreadableDirectoryIsAccessDenied) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every directory";
    }
    tree.file("work/locked/inside.txt");
    std::filesystem::permissions(tree.path("work/locked"), std::filesystem::perms::owner_write);
    auto r = run_line("dir locked");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(contains(r.err, "Access denied")) << r.err;
}

// ---- Links that lead out of the drives ----

TEST_F(interpreter_faults, CurrentDirectoryNeverLeavesTheDrivesButFilesMayBeReached) {
    // Two links separate the cases: esc leads to another tree, outside the drive, and inside leads
    // back into it. CD must refuse the first and follow the second, so being a link is not itself
    // the reason.
    temp_tree outside;
    outside.file("shared.txt", "outside\r\n");
    std::filesystem::create_directory_symlink(outside.root(), tree.path("work/esc"));
    std::filesystem::create_directory_symlink(tree.path("work"), tree.path("inside"));
    struct row {
        std::string line;
        std::string out;
        std::string err;
        int status;
    };
    // In the row with a pipe the first CD fails and moves nothing, the second prints C:\work, and
    // its status 0 becomes that of the line.
    const std::vector<row> rows = {
        {"cd esc", "", "Invalid directory\r\n", 1},
        {"cd c:\\work\\esc\\.", "", "Invalid directory\r\n", 1},
        {"cd esc | cd", "C:\\work\r\n", "Invalid directory\r\n", 0},
        {"type esc\\shared.txt", "outside\r\n", "", 0},
        {"cd c:\\inside", "", "", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        auto result = run_line(r.line);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.exit_status, r.status);
    }
    // At the prompt the directory stays where it was.
    auto prompt = run_prompt("cd esc\ncd\n");
    EXPECT_TRUE(contains(prompt.out, "C:\\work\r\n")) << prompt.out;
    EXPECT_EQ(outside.read("shared.txt"), "outside\r\n");
}

} // namespace
} // namespace tovik::test
