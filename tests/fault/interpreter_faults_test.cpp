// The interpreter under faults: output that cannot be written (a full disk,
// a file size limit, a reader that went away), commands that write files
// stopped midway, special files that would block it, and links that lead
// out of the drives.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// ---- Commands that write files, under faults ----

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The new file a command writes before it renames it into place.
bool is_new_file_name(const std::string& name) {
    return name.rfind(".~tovik-", 0) == 0;
}

// Whether the process holds a new file open in `dir` that has fewer than
// `size` bytes written: it is midway through writing it.
bool writes_new_file(pid_t pid, const std::filesystem::path& dir, long size) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        std::error_code link_error;
        auto target = std::filesystem::read_symlink(fd.path(), link_error);
        // Under a hidden name, or one without a name yet ("#inode (deleted)").
        std::string name = target.filename().string();
        bool unnamed = name.front() == '#' && name.find(" (deleted)") != std::string::npos;
        if (link_error || target.parent_path() != dir || !(is_new_file_name(name) || unnamed)) {
            continue;
        }
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           fd.path().filename().string());
        std::string key;
        long position = 0;
        info >> key >> position;
        return key == "pos:" && position < size;
    }
    return false;
}

// A second drive on another file system than the tree, so that MOVE
// copies to it; none when the machine has no such place.
std::unique_ptr<temp_tree> other_file_system(const temp_tree& tree) {
    struct stat here {};
    struct stat there {};
    if (stat(tree.str().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
        !S_ISDIR(there.st_mode) || here.st_dev == there.st_dev || access("/dev/shm", W_OK) != 0) {
        return nullptr;
    }
    const char* kept = getenv("TMPDIR");
    std::string saved = kept != nullptr ? kept : "";
    setenv("TMPDIR", "/dev/shm", 1);
    auto made = std::make_unique<temp_tree>();
    if (kept != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    return made;
}

struct outcome {
    std::string out;
    std::string err;
    int status = -1; // exit code, or 128 + signal
};

// Runs command.com /c LINE on a machine, with a file size limit (a write
// beyond it fails with EFBIG, as on a full disk). With a signal, the
// command is stopped once `midway` holds, sent the signal and let go on;
// none when it ended before that.
std::optional<outcome> run_faulted(const dos_machine& machine, const std::string& line,
                                   long size_limit = 0, int signal = 0,
                                   const std::function<bool(pid_t)>& midway = {}) {
    temp_tree logs;
    std::string out_path = logs.path("out").string();
    std::string err_path = logs.path("err").string();
    process_options o = machine.options();
    pid_t pid = fork();
    if (pid == 0) {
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
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        if (size_limit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(size_limit), static_cast<rlim_t>(size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execl(COMMAND_COM_BINARY, COMMAND_COM_BINARY, "/c", line.c_str(), nullptr);
        _exit(127);
    }
    int raw = 0;
    if (signal != 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool sent = false;
        while (!sent && std::chrono::steady_clock::now() < until &&
               waitpid(pid, &raw, WNOHANG) == 0) {
            if (midway(pid)) {
                kill(pid, SIGSTOP);
                waitpid(pid, &raw, WUNTRACED);
                // Still midway once it stands still.
                sent = midway(pid);
                if (sent) {
                    kill(pid, signal);
                }
                kill(pid, SIGCONT);
            }
        }
        if (!sent) {
            waitpid(pid, &raw, 0);
            return std::nullopt;
        }
    }
    waitpid(pid, &raw, 0);
    return outcome{read_file(out_path), read_file(err_path),
                   WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)};
}

// The names in a directory, hidden ones too, the new files of commands
// apart.
struct names_in {
    std::vector<std::string> shown;
    std::vector<std::string> new_files;

    explicit names_in(const std::filesystem::path& dir) {
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(dir, error)) {
            std::string name = e.path().filename().string();
            (is_new_file_name(name) ? new_files : shown).push_back(name);
        }
        std::sort(shown.begin(), shown.end());
    }
};

// Each command that writes a file, under each fault: the message and the
// status, and the files after. The destination holds either its old bytes
// or the whole new file; no cut file stays under a user's name, no source
// is lost, and a new file is left (hidden) only by a kill, for the next
// command writing there to clear.
TEST(WriteFaults, EveryCommandThatWritesIsWholeOrNothingUnderEveryFault) {
    enum fault { full_disk, read_only, existing, ctrl_c, killed, faults };
    const char* const fault_names[] = {"full disk", "read-only target", "existing destination",
                                       "Ctrl-C midway", "SIGKILL midway"};
    struct expected {
        std::string out;
        std::string err;
        int status;
    };
    struct row {
        std::string line; // writes D:\DST\BIG.BIN from C:\SRC\BIG.BIN
        bool moves;       // the source goes once its copy is whole
        std::string also; // another file it copies whole into D:\DST
        expected at[faults];
    };
    const std::string copied0 = "        0 file(s) copied\r\n";
    const std::string copied1 = "        1 file(s) copied\r\n";
    const std::string full = "Insufficient disk space\r\n";
    const std::string denied = "Access denied\r\n";
    const std::string named = "BIG.BIN\r\n";
    const std::string joined = "SMALL.TXT\r\nBIG.BIN\r\n";
    const expected killed_off{"", "", 128 + SIGKILL};
    const std::vector<row> rows = {
        {"copy /y c:\\src\\big.bin d:\\dst\\big.bin",
         false,
         "",
         {{copied0, full, 1}, {copied0, denied, 1}, {copied1, "", 0}, {"", "", 1}, killed_off}},
        {"copy /y c:\\src\\b*.bin d:\\dst",
         false,
         "",
         {{named + copied0, full, 1},
          {named + copied0, denied, 1},
          {named + copied1, "", 0},
          {named, "", 1},
          killed_off}},
        {"copy /b /y c:\\src\\small.txt+c:\\src\\big.bin d:\\dst\\big.bin",
         false,
         "",
         {{joined + copied0, full, 1},
          {copied0, denied, 1},
          {joined + copied1, "", 0},
          {joined, "", 1},
          {joined, "", 128 + SIGKILL}}},
        {"xcopy /y c:\\src\\big.bin d:\\dst",
         false,
         "",
         {{"        0 File(s) copied\r\n", full, 4},
          {"        0 File(s) copied\r\n", denied, 4},
          {"C:\\SRC\\BIG.BIN\r\n        1 File(s) copied\r\n", "", 0},
          {"", "", 2},
          killed_off}},
        {"xcopy /s /y c:\\src\\*.* d:\\dst\\*.*",
         false,
         "SMALL.TXT",
         {{"        0 File(s) copied\r\n", full, 4},
          {"        0 File(s) copied\r\n", denied, 4},
          {"C:\\SRC\\BIG.BIN\r\nC:\\SRC\\SMALL.TXT\r\n        2 File(s) copied\r\n", "", 0},
          {"", "", 2},
          killed_off}},
        {"move /y c:\\src\\big.bin d:\\dst\\big.bin",
         true,
         "",
         {{"", full, 1},
          {"", "Access denied - D:\\DST\\BIG.BIN\r\n", 1},
          {"C:\\SRC\\BIG.BIN => D:\\DST\\BIG.BIN [ok]\r\n", "", 0},
          {"", "", 1},
          killed_off}},
    };
    const std::string old_bytes = "old\r\n";
    for (const auto& r : rows) {
        for (int f = 0; f < faults; ++f) {
            SCOPED_TRACE(r.line + " / " + fault_names[f]);
            // The source grows until a stop can land midway through it.
            for (long size = 1L << 22;; size *= 4) {
                dos_machine machine;
                // Drive D: on another file system where there is one, so
                // that MOVE copies; else in the tree, and MOVE only renames.
                auto elsewhere = other_file_system(machine.tree);
                if (!elsewhere && r.moves) {
                    break;
                }
                const std::filesystem::path drive_d =
                    elsewhere ? elsewhere->root() : machine.tree.dir("D");
                const std::string source(static_cast<std::size_t>(size), 'n');
                machine.tree.file("SRC/BIG.BIN", source);
                machine.tree.file("SRC/SMALL.TXT", "small\r\n");
                const auto dst = drive_d / "DST";
                std::filesystem::create_directories(dst);
                write_file(dst / "BIG.BIN", old_bytes);
                if (f == read_only) {
                    chmod((dst / "BIG.BIN").c_str(), 0444);
                }
                machine.mounts = "C:\\=" + machine.tree.str() + ";D:\\=" + drive_d.string();
                const auto midway = [&](pid_t pid) { return writes_new_file(pid, dst, size); };
                std::optional<outcome> result;
                if (f == full_disk) {
                    result = run_faulted(machine, r.line, size / 2);
                } else if (f == ctrl_c || f == killed) {
                    result =
                        run_faulted(machine, r.line, 0, f == ctrl_c ? SIGINT : SIGKILL, midway);
                } else {
                    result = run_faulted(machine, r.line);
                }
                if (!result) {
                    ASSERT_LT(size, 1L << 26) << "never stopped midway";
                    continue;
                }
                const expected& want = r.at[f];
                EXPECT_EQ(result->out, want.out);
                EXPECT_EQ(result->err, want.err);
                EXPECT_EQ(result->status, want.status);
                const bool written = f == existing;
                names_in after(dst);
                std::vector<std::string> shown = {"BIG.BIN"};
                if (written && !r.also.empty()) {
                    shown.push_back(r.also);
                    EXPECT_EQ(read_file(dst / r.also), "small\r\n");
                }
                EXPECT_EQ(after.shown, shown);
                EXPECT_EQ(read_file(dst / "BIG.BIN") == old_bytes, !written) << "cut or lost";
                if (written) {
                    EXPECT_EQ(read_file(dst / "BIG.BIN"), r.line.find('+') != std::string::npos
                                                              ? "small\r\n" + source
                                                              : source);
                }
                EXPECT_EQ(machine.tree.exists("SRC/BIG.BIN"), !(written && r.moves));
                if (machine.tree.exists("SRC/BIG.BIN")) {
                    EXPECT_EQ(machine.tree.read("SRC/BIG.BIN"), source) << "source changed";
                }
                EXPECT_LE(after.new_files.size(), f == killed ? 1U : 0U);
                if (f == killed) {
                    // The next command that writes there clears what was left.
                    auto again = run_faulted(machine, r.line);
                    EXPECT_EQ(again->status, 0) << again->err;
                    EXPECT_EQ(names_in(dst).new_files.size(), 0U);
                    EXPECT_EQ(machine.tree.exists("SRC/BIG.BIN"), !r.moves);
                }
                break;
            }
        }
    }
}

// When the disk fills midway through several files, the count says how
// many were copied whole, those stay, and the one cut short is gone.
TEST(WriteFaults, ACountOfFilesCopiedCountsOnlyWholeOnes) {
    struct row {
        std::string line;
        std::string out;
        int status;
    };
    const std::string full = "Insufficient disk space\r\n";
    for (const auto& r : std::vector<row>{
             {"copy c:\\src\\*.bin c:\\dst", "A.BIN\r\nB.BIN\r\n        1 file(s) copied\r\n", 1},
             {"xcopy c:\\src\\*.bin c:\\dst", "C:\\SRC\\A.BIN\r\n        1 File(s) copied\r\n", 4},
         }) {
        SCOPED_TRACE(r.line);
        dos_machine machine;
        const std::string small(1000, 'a');
        const std::string big(100000, 'b');
        machine.tree.file("SRC/A.BIN", small);
        machine.tree.file("SRC/B.BIN", big);
        machine.tree.file("SRC/C.BIN", small);
        machine.tree.dir("DST");
        auto result = run_faulted(machine, r.line, 50000);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->out, r.out);
        EXPECT_EQ(result->err, full);
        EXPECT_EQ(result->status, r.status);
        names_in after(machine.tree.path("DST"));
        EXPECT_EQ(after.shown, std::vector<std::string>{"A.BIN"});
        EXPECT_EQ(after.new_files.size(), 0U);
        EXPECT_EQ(read_file(machine.tree.path("DST/A.BIN")), small);
        EXPECT_EQ(machine.tree.read("SRC/B.BIN"), big);
    }
}

// What a killed command left is cleared by the next command that writes in
// that directory, or by DELTREE, but never a new file that a running
// command still writes (it holds a lock on it).
TEST(WriteFaults, LeftNewFilesAreClearedButNotOnesInUse) {
    for (const std::string& line : std::vector<std::string>{
             "copy /y c:\\src\\a.txt c:\\dst", "xcopy /y c:\\src\\a.txt c:\\dst",
             "move /y c:\\src\\a.txt c:\\dst", "deltree /y c:\\dst\\*.*"}) {
        SCOPED_TRACE(line);
        dos_machine machine;
        machine.tree.file("src/a.txt", "a\r\n");
        machine.tree.file("dst/b.txt", "b\r\n");
        machine.tree.file("dst/.~tovik-Left01", "cut");
        machine.tree.file("dst/.~tovik-InUse1", "being written");
        machine.tree.file("dst/.~tovik-long-name", "a user's own");
        int held = open(machine.tree.path("dst/.~tovik-InUse1").c_str(), O_RDONLY);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        auto r = machine.run_line(line);
        close(held);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_FALSE(machine.tree.exists("dst/.~tovik-Left01"));
        EXPECT_TRUE(machine.tree.exists("dst/.~tovik-InUse1"));
        EXPECT_TRUE(machine.tree.exists("dst/.~tovik-long-name"));
    }
}

// DELTREE stops at Ctrl-C between two entries: what it deleted stays
// deleted, the rest stays whole.
TEST(WriteFaults, CtrlCStopsDeltreeMidway) {
    for (int files = 1000;; files *= 4) {
        dos_machine machine;
        const std::string content = "kept\r\n";
        for (const char* dir : {"doomed/one/", "doomed/two/"}) {
            for (int k = 0; k < files; ++k) {
                machine.tree.file(dir + std::to_string(k) + ".txt", content);
            }
        }
        const auto doomed = machine.tree.path("doomed");
        const auto count_left = [&] {
            long left = 0;
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(doomed, error);
                 it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                ++left;
            }
            return left;
        };
        const long all = count_left();
        auto result = run_faulted(machine, "deltree /y c:\\doomed", 0, SIGINT, [&](pid_t) {
            long left = count_left();
            return left > 0 && left < all;
        });
        if (!result) {
            ASSERT_LT(files, 64000) << "never stopped midway";
            continue;
        }
        EXPECT_EQ(result->out, "Deleting doomed...\r\n");
        EXPECT_EQ(result->status, 1);
        long left = count_left();
        EXPECT_GT(left, 0);
        EXPECT_LT(left, all);
        for (const auto& e : std::filesystem::recursive_directory_iterator(doomed)) {
            if (e.is_regular_file()) {
                EXPECT_EQ(read_file(e.path()), content);
            }
        }
        break;
    }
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

// Drive D: on a small tmpfs of its own (only root may mount one), taken
// away with the test.
class disk_of_its_own {
  public:
    disk_of_its_own(const std::filesystem::path& point, const std::string& options)
        : point_(point) {
        std::filesystem::create_directories(point_);
        mounted_ = mount("tovik-fault", point_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~disk_of_its_own() {
        if (mounted_) {
            umount2(point_.c_str(), MNT_DETACH);
        }
    }
    disk_of_its_own(const disk_of_its_own&) = delete;
    disk_of_its_own& operator=(const disk_of_its_own&) = delete;

    bool mounted() const { return mounted_; }
    bool make_read_only() const {
        return mount("tovik-fault", point_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Takes every free inode.
    void fill_inodes() const {
        for (int k = 0;; ++k) {
            int fd =
                open((point_ / ("fill" + std::to_string(k))).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0) {
                break;
            }
            close(fd);
        }
    }

  private:
    std::filesystem::path point_;
    bool mounted_ = false;
};

// What the disk refuses, said in DOS words by each command that meets it:
// a disk without room for the bytes, one without a free inode for a new
// entry, and one mounted read-only. Nothing is left cut or lost.
TEST(DiskFaults, EachRefusalOfTheDiskIsSaidInDosWords) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a small tmpfs needs root";
    }
    enum class disk { no_room, no_inode, read_only };
    struct row {
        disk on;
        std::string line;
        std::string err;
        int status;
    };
    const std::string full = "Insufficient disk space\r\n";
    const std::string denied = "Access denied\r\n";
    const std::vector<row> rows = {
        {disk::no_room, "copy c:\\big.bin d:\\", full, 1},
        {disk::no_room, "copy c:\\big.bin d:\\old.txt", full, 1},
        {disk::no_room, "xcopy c:\\big.bin d:\\ /y", full, 4},
        {disk::no_room, "type c:\\big.bin > d:\\out.txt", full, 39},
        {disk::no_inode, "copy c:\\small.txt d:\\new.txt", full, 1},
        {disk::no_inode, "copy c:\\small.txt d:\\old.txt", full, 1},
        {disk::no_inode, "echo new > d:\\new.txt", full, 1},
        {disk::no_inode, "md d:\\sub", "Unable to create directory\r\n", 1},
        {disk::read_only, "copy c:\\small.txt d:\\old.txt", denied, 1},
        {disk::read_only, "echo new > d:\\old.txt", denied, 1},
        {disk::read_only, "del d:\\old.txt", denied, 1},
        {disk::read_only, "ren d:\\old.txt new.txt", denied, 1},
        {disk::read_only, "md d:\\sub", denied, 1},
        {disk::read_only, "rd d:\\dir", denied, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        dos_machine machine;
        machine.tree.file("big.bin", std::string(1 << 20, 'b'));
        machine.tree.file("small.txt", "small\r\n");
        disk_of_its_own d(machine.tree.path("D"),
                          r.on == disk::no_room ? "size=64k" : "size=1m,nr_inodes=16");
        ASSERT_TRUE(d.mounted());
        write_file(machine.tree.path("D/old.txt"), "old");
        std::filesystem::create_directory(machine.tree.path("D/dir"));
        if (r.on == disk::no_inode) {
            d.fill_inodes();
        }
        if (r.on == disk::read_only) {
            ASSERT_TRUE(d.make_read_only());
        }
        machine.mounts = "C:\\=" + machine.tree.str() + ";D:\\=" + machine.tree.path("D").string();
        auto result = machine.run_line(r.line);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.exit_status, r.status);
        EXPECT_EQ(machine.tree.read("D/old.txt"), "old");
        EXPECT_FALSE(machine.tree.exists("D/new.txt"));
        EXPECT_FALSE(machine.tree.exists("D/big.bin"));
        EXPECT_TRUE(std::filesystem::is_directory(machine.tree.path("D/dir")));
    }
}

} // namespace
} // namespace tovik::test
