// The console on a terminal: line input edited and echoed by the program,
// Ctrl-Z and Ctrl-D as the end of input, the 130-character limit, code page
// 437 against the terminal's character set, and the user's settings put
// back when the terminal is handed on and on the signals that end the
// program.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bounded_wait.h"
#include "console/console.h"
#include "console/console_testing.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

// Reads what the terminal at fd shows into `bytes` until `enough` says so,
// for at most `within`.
template <class Enough>
void read_shown(int fd, std::string& bytes, Enough enough, std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (!enough() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, 50);
        char buffer[1024];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

// Sets LC_ALL for the life of the object.
class locale_setting {
  public:
    explicit locale_setting(const char* value) {
        if (const char* old = std::getenv("LC_ALL")) {
            saved_ = old;
        }
        setenv("LC_ALL", value, 1);
    }
    ~locale_setting() {
        if (saved_) {
            setenv("LC_ALL", saved_->c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
    }
    locale_setting(const locale_setting&) = delete;
    locale_setting& operator=(const locale_setting&) = delete;

  private:
    std::optional<std::string> saved_;
};

// True once a line read has taken the terminal over: Ctrl-Z no longer
// suspends. Waits a bounded time.
bool wait_until_reading(int slave) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        termios now{};
        if (tcgetattr(slave, &now) == 0 && now.c_cc[VSUSP] == _POSIX_VDISABLE) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class console_terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    }
    void TearDown() override {
        if (typist_.joinable()) {
            typist_.join();
        }
        // Given back while this terminal is still open: the next test's
        // terminal may get the same descriptor numbers.
        console_release_terminal();
        close(master_);
        close(slave_);
    }

    // The keys arrive once the read has set the terminal up, as a user's
    // typing would.
    void type_during_read(std::string keys) {
        typist_ = std::thread([this, keys = std::move(keys)] {
            // Typed anyway, so that the read never waits for ever.
            EXPECT_TRUE(wait_until_reading(slave_)) << "the read left Ctrl-Z suspending";
            EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        });
    }
    void typed() {
        if (typist_.joinable()) {
            typist_.join();
        }
    }

    // What the terminal shows once it holds `wanted` (or after a while):
    // the console may write its own sequences, such as the keypad's mode,
    // around it.
    std::string shown(const std::string& wanted) {
        std::string bytes;
        read_shown(
            master_, bytes, [&] { return bytes.find(wanted) != std::string::npos; }, 10s);
        return bytes;
    }

    void expect_settings(const termios& wanted) {
        termios now{};
        ASSERT_EQ(tcgetattr(slave_, &now), 0);
        EXPECT_EQ(now.c_lflag, wanted.c_lflag);
        EXPECT_EQ(now.c_iflag, wanted.c_iflag);
        EXPECT_EQ(now.c_oflag, wanted.c_oflag);
        EXPECT_EQ(now.c_cc[VSUSP], wanted.c_cc[VSUSP]);
    }

    int master_ = -1;
    int slave_ = -1;
    termios original_{};
    std::thread typist_;
};

struct typed_case {
    const char* name;
    const char* locale;
    std::string keys;
    std::int32_t status;
    std::string text; // the first characters of the text afterwards
};

TEST_F(console_terminal, TypedLineGivesItsTextOrItsStatus) {
    const std::string kept = "untouched";
    const std::vector<typed_case> cases = {
        {"a line", "C.UTF-8", "hello\n", read_ok, "hello "},
        {"Ctrl-Z last before Enter", "C.UTF-8", "abc\x1a\n", read_end, kept},
        {"Ctrl-Z alone", "C.UTF-8", "\x1a\n", read_end, kept},
        {"Ctrl-Z in the middle", "C.UTF-8",
         "a\x1a"
         "b\n",
         read_ok,
         "a\x1a"
         "b "},
        {"Ctrl-D on an empty line", "C.UTF-8", "\x04", read_end, kept},
        {"Ctrl-D in the middle", "C.UTF-8",
         "ab\x04"
         "cd\n",
         read_ok, "abcd "},
        {"control characters stay", "C.UTF-8", "\t\x01x\n", read_ok, "\t\x01x "},
        {"line editing", "C.UTF-8",
         "ab\x7f"
         "c\n",
         read_ok, "ac "},
        {"130 characters fit", "C.UTF-8", std::string(130, 'a') + "\n", read_ok,
         std::string(130, 'a') + " "},
        {"keys past the 130th are refused", "C.UTF-8", std::string(129, 'a') + "bcd\n", read_ok,
         std::string(129, 'a') + "b "},
        {"the limit counts characters", "C.UTF-8",
         [] {
             std::string keys;
             for (int k = 0; k < 130; ++k) {
                 keys += "\xc3\xa9";
             }
             return keys + "\n";
         }(),
         read_ok, std::string(130, '\x82') + " "},
        {"UTF-8 becomes code page 437, what it lacks is refused", "C.UTF-8",
         "\xc3\xa9\xe2\x82\xac\xe2\x96\x88\n", read_ok, "\x82\xdb "},
        {"bytes an ASCII locale lacks are refused", "C", "a\xc3\xa9\n", read_ok, "a "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        locale_setting locale(c.locale);
        console_start_on(slave_, slave_, slave_, true);
        auto line = fixed_text::of(kept);
        type_during_read(c.keys);
        EXPECT_EQ(read_line(line), c.status);
        typed();
        EXPECT_EQ(std::string(line.first(static_cast<std::int32_t>(c.text.size()))), c.text);
        console_release_terminal();
        expect_settings(original_);
    }
}

TEST_F(console_terminal, TypeaheadStaysForTheNextRead) {
    console_start_on(slave_, slave_, slave_, true);
    type_during_read("one\ntwo\n");
    auto line = fixed_text::blanks();
    EXPECT_EQ(read_line(line), read_ok);
    typed();
    EXPECT_EQ(std::string(line.first(4)), "one ");
    EXPECT_EQ(read_line(line), read_ok);
    EXPECT_EQ(std::string(line.first(4)), "two ");
}

// Work left for the next read (the browser removes old scratch directories
// so) runs once, and only after the page composed before it is on the
// screen: the terminal has it by then.
int task_terminal = -1;
int task_runs = 0;
std::string shown_to_task;

void note_what_the_terminal_shows() {
    ++task_runs;
    read_shown(
        task_terminal, shown_to_task,
        [] { return shown_to_task.find("the page") != std::string::npos; }, 2s);
}

TEST_F(console_terminal, WorkLeftForTheNextReadRunsOnceThePageIsShown) {
    task_terminal = master_;
    task_runs = 0;
    shown_to_task.clear();
    console_start_on(slave_, slave_, slave_, true);
    write_record({lit(" the page")});
    console_before_next_read(note_what_the_terminal_shows);
    EXPECT_EQ(task_runs, 0);
    type_during_read("one\ntwo\n");
    auto line = fixed_text::blanks();
    EXPECT_EQ(read_line(line), read_ok);
    typed();
    EXPECT_EQ(task_runs, 1);
    EXPECT_NE(shown_to_task.find("the page"), std::string::npos) << shown_to_task;
    EXPECT_EQ(read_line(line), read_ok);
    EXPECT_EQ(std::string(line.first(4)), "two ");
    EXPECT_EQ(task_runs, 1);
}

TEST_F(console_terminal, RawTerminalStillGivesAnEditedLineAndIsGivenBackRaw) {
    termios raw = original_;
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    console_start_on(slave_, slave_, slave_, true);
    type_during_read("xy\x7fz\r");
    auto line = fixed_text::blanks();
    EXPECT_EQ(read_line(line), read_ok);
    typed();
    EXPECT_EQ(std::string(line.first(3)), "xz ");
    console_release_terminal();
    expect_settings(raw);
    // The echo: the key erased by writing a blank over it, Enter as CR LF
    // (which goes out with the next output, here the release).
    const std::string echo = "xy\x1b[D \x1b[Dz\r\r\n";
    std::string bytes = shown(echo);
    EXPECT_NE(bytes.find(echo), std::string::npos) << bytes;
}

// Only output that reaches the terminal is converted, whatever the input is.
TEST_F(console_terminal, UpperHalfIsShownAsUnicodeOnAUtf8Terminal) {
    const std::string record = "\xdb\xdb \x82\x1b[0m";
    const std::string unicode = "\xe2\x96\x88\xe2\x96\x88 \xc3\xa9\x1b[0m";
    struct {
        const char* name;
        const char* locale;
        bool terminal_input;
        bool terminal_output;
        std::string bytes;
    } cases[] = {
        {"UTF-8 terminal", "C.UTF-8", true, true, unicode},
        {"other locale", "C", true, true, "## ?\x1b[0m"},
        {"input redirected", "C.UTF-8", false, true, unicode},
        {"output redirected", "C.UTF-8", true, false, record},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        locale_setting locale(c.locale);
        int redirected[2];
        ASSERT_EQ(pipe(redirected), 0);
        fcntl(redirected[0], F_SETFL, O_NONBLOCK);
        int input = c.terminal_input ? slave_ : redirected[0];
        int output = c.terminal_output ? slave_ : redirected[1];
        console_start_on(input, output, output, c.terminal_input && c.terminal_output);
        write_continued_record({skip(1), lit(record)});
        console_release_terminal();
        if (c.terminal_output) {
            std::string bytes = shown(c.bytes);
            EXPECT_NE(bytes.find(c.bytes), std::string::npos) << bytes;
        } else {
            char buffer[256];
            ssize_t n = read(redirected[0], buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
                      c.bytes);
        }
        close(redirected[0]);
        close(redirected[1]);
    }
}

// A name's control characters never reach the screen as controls; output
// that is not a screen keeps them.
TEST_F(console_terminal, ControlCharactersOfANameAreShownPlainOnAScreen) {
    const auto name = fixed_text::of("a\x1b[31mb\x9b"
                                     "1mc\x07");
    int redirected[2];
    ASSERT_EQ(pipe(redirected), 0);
    fcntl(redirected[0], F_SETFL, O_NONBLOCK);
    for (bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "screen" : "redirected");
        locale_setting locale("C");
        console_start_on(slave_, screen ? slave_ : redirected[1], slave_, screen);
        write_continued_record({skip(1), outside_text(name, 1, 12)});
        console_release_terminal();
        if (screen) {
            const std::string plain = "a?[31mb?1mc?";
            std::string bytes = shown(plain);
            EXPECT_NE(bytes.find(plain), std::string::npos) << bytes;
        } else {
            char buffer[64];
            ssize_t n = read(redirected[0], buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
                      "a\x1b[31mb\x9b"
                      "1mc\x07");
        }
    }
    close(redirected[0]);
    close(redirected[1]);
}

// A child that reads a line on the pseudo-terminal as its controlling
// terminal, with the console set up as the program sets it up.
pid_t start_reader(int slave) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        console_start();
        auto line = fixed_text::blanks();
        read_line(line);
        _exit(0);
    }
    return pid;
}

// Ctrl-C ends the program through the console, with status 130, so that a
// shell function that started it goes on; the other signals end it by
// themselves. Either way the settings come back first.
TEST_F(console_terminal, SignalsThatEndTheProgramRestoreTheSettingsFirst) {
    struct {
        const char* name;
        int signal_number;
        bool typed; // Ctrl-C on the keyboard, else sent by another process
    } cases[] = {{"Ctrl-C", SIGINT, true}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = start_reader(slave_);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_until_reading(slave_));
        if (c.typed) {
            ASSERT_EQ(write(master_, "\x03", 1), 1);
        } else {
            kill(pid, c.signal_number);
        }
        int status = 0;
        ASSERT_TRUE(test::wait_for_child(pid, status));
        if (c.typed) {
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal_number);
        }
        expect_settings(original_);
    }
}

} // namespace
} // namespace tovik
