// Starting a child and waiting for it, and handing the current directory
// back from child to parent.
#include "host/child.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "dos/codepage.h"
#include "host/dos_drives.h"
#include "host/system.h"

extern char** environ;

namespace tovik::host {

namespace {

constexpr const char* handback_variable = "TOVIK_HANDBACK_FD";
// A hand-back reads: the mark, the host directory, the drive state, each
// ended by a zero byte. A stray or cut-short write is ignored.
constexpr std::string_view handback_mark = "tovik-handback-1";

constexpr int not_taken = -2;
int handback_fd = not_taken;

void close_quietly(int fd) {
    if (fd >= 0) {
        close(fd);
    }
}

// A close-on-exec pipe whose ends lie above the standard descriptors.
bool make_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    for (int k = 0; k < 2; ++k) {
        if (ends[k] <= 2) {
            int moved = fcntl(ends[k], F_DUPFD_CLOEXEC, 3);
            close(ends[k]);
            ends[k] = moved;
        }
    }
    if (ends[0] < 0 || ends[1] < 0) {
        close_quietly(ends[0]);
        close_quietly(ends[1]);
        return false;
    }
    return true;
}

std::string read_all_available(int fd) {
    std::string data;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return data;
        }
    }
}

// Moves to the directory a child handed back and takes over its drives.
// Programs the child ran may have handed back through the same descriptor
// before it (a DOS interpreter run from a host shell run by the child): the
// last whole hand-back counts.
void adopt_handback(std::string_view data) {
    std::optional<std::string> directory;
    std::string drives;
    std::size_t at = 0;
    for (;;) {
        std::string_view field[3];
        bool whole = true;
        for (auto& f : field) {
            std::size_t end = data.find('\0', at);
            if (end == std::string_view::npos) {
                whole = false;
                break;
            }
            f = data.substr(at, end - at);
            at = end + 1;
        }
        if (!whole || field[0] != handback_mark) {
            break;
        }
        if (!field[1].empty() && field[1][0] == '/') {
            directory = std::string(field[1]);
            drives = std::string(field[2]);
        }
    }
    struct stat info {};
    if (!directory || stat(directory->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return; // nothing handed back, or gone meanwhile: stay
    }
    // The current directory never leaves the drives, whatever a child did.
    if (!lies_inside_drives(*directory) || chdir(directory->c_str()) != 0) {
        return;
    }
    setenv(drive_state_variable, drives.c_str(), 1);
}

// ---- Ending signals and the terminal while a child runs ----

// Set once this process learns it was started through run_child: the
// programs it starts then stay in the process group it was given.
bool started_by_run_child = false;

// How long a child has to end after an ending signal was passed on.
constexpr int ending_grace_milliseconds = 3000;

volatile std::sig_atomic_t ending_signal = 0;
// Where an ending signal goes: the child's process group (negative) or the
// child alone; 0 while there is no child.
volatile std::sig_atomic_t forward_target = 0;

extern "C" void pass_on_ending_signal(int signal_number) {
    int saved = errno;
    ending_signal = signal_number;
    if (forward_target != 0) {
        kill(static_cast<pid_t>(forward_target), signal_number);
    }
    errno = saved;
}

// SIGTERM and SIGHUP caught for as long as one child runs, and put back as
// they were; a signal ignored by whoever started us stays ignored.
class ending_signals {
  public:
    ending_signals() {
        for (std::size_t k = 0; k < 2; ++k) {
            sigaction(signals_[k], nullptr, &old_[k]);
            if (old_[k].sa_handler != SIG_IGN) {
                set_signal_handler(signals_[k], pass_on_ending_signal);
            }
        }
    }
    ending_signals(const ending_signals&) = delete;
    ending_signals& operator=(const ending_signals&) = delete;
    void restore() {
        for (std::size_t k = 0; k < 2; ++k) {
            sigaction(signals_[k], &old_[k], nullptr);
        }
    }

  private:
    int signals_[2] = {SIGTERM, SIGHUP};
    struct sigaction old_[2]{};
};

// The controlling terminal when this process is in its foreground, else -1.
int foreground_terminal() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && tcgetpgrp(fd) != getpgrp()) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Hands the terminal's foreground to a process group. A background process
// that asks would be stopped by SIGTTOU, so it is blocked meanwhile. Safe in
// a started child.
void give_terminal(int terminal, pid_t group) {
    const blocked_signals ttou{SIGTTOU};
    tcsetpgrp(terminal, group);
}

extern "C" void note_child(int) {}

// Waits for the child to end, with SIGCHLD, SIGTERM and SIGHUP blocked
// except while suspended, so that no signal slips in between a look and the
// wait. A child stopped from the keyboard (Ctrl-Z) stops this process too,
// as one job of the shell that started it, and the two carry on together
// when continued. Returns false when an ending signal came first.
bool wait_for_child(pid_t pid, int terminal, const sigset_t& suspended_mask, int& status) {
    for (;;) {
        pid_t waited = waitpid(pid, &status, WNOHANG | (terminal >= 0 ? WUNTRACED : 0));
        if (waited == pid && WIFSTOPPED(status)) {
            give_terminal(terminal, getpgrp());
            raise(SIGTSTP);
            give_terminal(terminal, pid);
            kill(-pid, SIGCONT);
            continue;
        }
        if (waited == pid || (waited < 0 && errno != EINTR)) {
            return waited == pid;
        }
        if (ending_signal != 0) {
            return false;
        }
        sigsuspend(&suspended_mask);
    }
}

// After an ending signal was passed on: gives the child (and what it
// started in its group) a bounded time to end, then kills what is left, so
// that nothing outlives this process. Returns whether the child was reaped.
bool end_child(pid_t pid, bool own_group, bool reaped, int& status) {
    const timespec tick{0, 10 * 1000 * 1000};
    for (int waited = 0;; waited += 10) {
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
        }
        bool left = !reaped || (own_group && kill(-pid, 0) == 0);
        if (!left) {
            return reaped;
        }
        if (waited >= ending_grace_milliseconds) {
            kill(own_group ? -pid : pid, SIGKILL);
            while (!reaped) {
                pid_t w = waitpid(pid, &status, 0);
                reaped = w == pid || (w < 0 && errno != EINTR);
            }
            return reaped;
        }
        nanosleep(&tick, nullptr);
    }
}
} // namespace

// ---- Running a child ----

namespace {

// The two pipes of a start: the hand-back, whose write end the child
// inherits, and the exec-failure pipe, which carries exec's errno. False,
// with errno set, when they cannot be made.
bool make_child_pipes(int handback[2], int failure[2]) {
    if (!make_pipe(handback)) {
        return false;
    }
    if (!make_pipe(failure)) {
        int why = errno;
        close(handback[0]);
        close(handback[1]);
        errno = why;
        return false;
    }
    fcntl(handback[0], F_SETFL, fcntl(handback[0], F_GETFL) | O_NONBLOCK);
    return true;
}

// This process's environment for the child, with the hand-back descriptor
// it may write to in place of any that was there.
std::vector<std::string> child_environment(int handback_end) {
    std::vector<std::string> environment;
    std::string handback_prefix = std::string(handback_variable) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, handback_prefix.c_str(), handback_prefix.size()) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(handback_prefix + std::to_string(handback_end));
    return environment;
}

// The null-terminated list of pointers execve takes, into `words`.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What the parent changed about its signals while a child runs, to be put
// back afterwards.
struct waiting_signals {
    struct sigaction old_interrupt {};
    struct sigaction old_quit {};
    struct sigaction old_child {};
    sigset_t old_mask{};
};

// As system(3): the parent ignores the keyboard's signals while it waits,
// so that Ctrl-C ends the child only, and keeps SIGCHLD to itself. The
// signals that end the browser are passed on to the child instead, and
// blocked until there is a child to pass them to.
void ignore_keyboard_and_hold_endings(waiting_signals& saved) {
    set_signal_handler(SIGINT, SIG_IGN, 0, &saved.old_interrupt);
    set_signal_handler(SIGQUIT, SIG_IGN, 0, &saved.old_quit);
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGCHLD, SIGTERM, SIGHUP}) {
        sigaddset(&held, s);
    }
    sigprocmask(SIG_BLOCK, &held, &saved.old_mask);
}

// What the started child needs, all made before it starts: it shares this
// process's memory until its exec, so it reads these and writes nothing.
struct child_start {
    char* const* argv;
    char* const* envp;
    int handback_end;
    int failure_fd;
    ending_signals* passing_on;
    const sigset_t* old_mask;
    bool own_group;
    int terminal;
};

// In the started child, on a stack of its own, with every signal blocked:
// the signals as the program should find them, its own process group and the
// terminal when asked, the hand-back descriptor kept open, then the program.
// Until the exec it runs in this process's memory, so no handler of this
// process may run in it: each caught signal goes back to its default before
// the mask is let go. An exec that fails sends its errno through the failure
// pipe.
// Not instrumented by AddressSanitizer, which would take the end of this
// stack for a stack it does not know.
extern "C" __attribute__((no_sanitize_address)) int exec_in_child(void* arg) {
    const child_start& start = *static_cast<const child_start*>(arg);
    set_signal_handler(SIGINT, SIG_DFL);
    set_signal_handler(SIGQUIT, SIG_DFL);
    start.passing_on->restore();
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
            current.sa_handler != SIG_DFL) {
            set_signal_handler(s, SIG_DFL);
        }
    }
    if (start.own_group) {
        setpgid(0, 0);
        if (start.terminal >= 0) {
            give_terminal(start.terminal, getpid());
        }
    }
    sigprocmask(SIG_SETMASK, start.old_mask, nullptr);
    fcntl(start.handback_end, F_SETFD, 0);
    execve(start.argv[0], start.argv, start.envp);
    int why = errno;
    ssize_t ignored = write(start.failure_fd, &why, sizeof why);
    (void)ignored;
    _exit(127);
}

// The child's stack until its exec: the exec and the calls before it need
// a few pages. One will do: children are started from one thread, one at a
// time, as the signal state above already asks.
alignas(64) char child_stack[64 * 1024];

// Starts the child as vfork does, without copying this process's memory
// (the browser's listing may be large): the child runs in it until its exec,
// while this thread waits. Returns the child's pid, or -1 with errno set.
pid_t start_child(child_start& start) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    pid_t pid = clone(exec_in_child, child_stack + sizeof child_stack,
                      CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    int why = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = why;
    return pid;
}

// In the parent, once the child has started: the child's process group and the
// terminal, as the child sets them too (whichever comes first), and the
// target of the ending signals passed on.
void adopt_started_child(pid_t pid, bool own_group, int terminal) {
    if (own_group) {
        setpgid(pid, pid);
        if (terminal >= 0) {
            give_terminal(terminal, pid);
        }
    }
    forward_target = own_group ? -pid : pid;
}

// The mask the wait is suspended with: the one from before the child, with
// SIGCHLD and the ending signals let through.
sigset_t mask_while_suspended(const sigset_t& old_mask) {
    sigset_t suspended_mask = old_mask;
    for (int s : {SIGCHLD, SIGTERM, SIGHUP}) {
        sigdelset(&suspended_mask, s);
    }
    return suspended_mask;
}

// The DOS view of how a started child ended.
void note_ending(int status, child_result& result) {
    result.started = true;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status) & 255;
    } else if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        bool by_user =
            signal == SIGINT || signal == SIGQUIT || signal == SIGTERM || signal == SIGHUP;
        result.ending = by_user ? 1 : 2;
        result.exit_code = signal;
    }
}

// In the parent: learns whether the exec failed (its errno then), waits for
// the child to end, ending it when an ending signal came meanwhile, and
// notes how it ended.
void await_child(pid_t pid, int failure_fd, bool own_group, int terminal,
                 const sigset_t& suspended_mask, child_result& result) {
    int why = 0;
    ssize_t n;
    do {
        n = read(failure_fd, &why, sizeof why);
    } while (n < 0 && errno == EINTR);
    bool exec_failed = n > 0;
    if (exec_failed) {
        result.error = why;
    }
    int status = 0;
    bool reaped = wait_for_child(pid, terminal, suspended_mask, status);
    if (ending_signal != 0) {
        reaped = end_child(pid, own_group, reaped, status);
    }
    if (!exec_failed && reaped) {
        note_ending(status, result);
    }
}

// The signals as they were before the child, and the terminal given up.
// An ending signal that came while the child ran ends this process now, as
// the signal asks, with the terminal as it was when the child started (a
// killed child may have left it raw); the handler that was in place (the
// console's restore) runs then.
void restore_after_child(waiting_signals& saved, ending_signals& passing_on, int terminal,
                         bool have_settings, const termios& settings) {
    sigaction(SIGINT, &saved.old_interrupt, nullptr);
    sigaction(SIGQUIT, &saved.old_quit, nullptr);
    sigaction(SIGCHLD, &saved.old_child, nullptr);
    passing_on.restore();
    int ending = ending_signal;
    ending_signal = 0;
    if (ending != 0) {
        if (have_settings) {
            tcsetattr(terminal, TCSANOW, &settings);
        }
        if (terminal >= 0) {
            close(terminal);
        }
        sigprocmask(SIG_SETMASK, &saved.old_mask, nullptr);
        raise(ending);
    } else {
        if (terminal >= 0) {
            close(terminal);
        }
        sigprocmask(SIG_SETMASK, &saved.old_mask, nullptr);
    }
}

} // namespace

child_result run_child(const std::string& program, const std::vector<std::string>& args) {
    // The descriptor this process may hand back through is its own: no
    // program it starts may inherit it.
    take_handback_descriptor();
    child_result result;
    if (program.find('/') == std::string::npos) {
        result.error = ENOENT;
        return result;
    }
    int handback[2];
    int failure[2];
    if (!make_child_pipes(handback, failure)) {
        result.error = errno;
        return result;
    }

    // Everything the child needs is made before it starts: until its exec
    // it only makes system calls.
    std::vector<std::string> environment = child_environment(handback[1]);
    std::vector<char*> envp = pointers_to(environment);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers_to(words);

    waiting_signals saved;
    ignore_keyboard_and_hold_endings(saved);
    ending_signals passing_on;

    // A program started from the top (not from under another run_child)
    // gets a process group of its own, and the terminal with it when this
    // process has it: an ending signal then reaches everything it started.
    bool own_group = !started_by_run_child;
    int terminal = own_group ? foreground_terminal() : -1;
    termios settings{};
    bool have_settings = terminal >= 0 && tcgetattr(terminal, &settings) == 0;

    // Started by hand rather than through posix_spawn: the child takes the
    // terminal's foreground before it runs, and a terminal that cannot be
    // given must not fail the start, where posix_spawn's file action would.
    child_start start{argv.data(), envp.data(),     handback[1], failure[1],
                      &passing_on, &saved.old_mask, own_group,   terminal};
    pid_t pid = start_child(start);
    if (pid < 0) {
        result.error = errno;
    }
    if (pid > 0) {
        adopt_started_child(pid, own_group, terminal);
    }
    sigset_t suspended_mask = mask_while_suspended(saved.old_mask);
    set_signal_handler(SIGCHLD, note_child, 0, &saved.old_child);
    close(handback[1]);
    close(failure[1]);

    if (pid > 0) {
        await_child(pid, failure[0], own_group, terminal, suspended_mask, result);
    }
    forward_target = 0;
    close(failure[0]);
    if (terminal >= 0) {
        give_terminal(terminal, getpgrp());
    }
    restore_after_child(saved, passing_on, terminal, have_settings, settings);

    if (result.started) {
        adopt_handback(read_all_available(handback[0]));
    }
    close(handback[0]);
    return result;
}

int dos_status(const child_result& result) {
    return result.started ? (result.ending << 8) | result.exit_code : -1;
}

// ---- The hand-back, in the child ----

int take_handback_descriptor() {
    if (handback_fd != not_taken) {
        return handback_fd;
    }
    handback_fd = -1;
    const char* value = std::getenv(handback_variable);
    if (value != nullptr) {
        char* end = nullptr;
        errno = 0;
        long number = std::strtol(value, &end, 10);
        struct stat info {};
        if (errno == 0 && end != value && *end == '\0' && number > 2 && number < INT_MAX) {
            int fd = static_cast<int>(number);
            // Only a pipe is taken: the number may be stale, from a parent
            // that did not start this process itself.
            if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
                fcntl(fd, F_SETFD, FD_CLOEXEC);
                handback_fd = fd;
                started_by_run_child = true;
            }
        }
        unsetenv(handback_variable);
    }
    return handback_fd;
}

void hand_back_current_directory() {
    int fd = take_handback_descriptor();
    if (fd < 0) {
        return;
    }
    handback_fd = -1;
    char* cwd = getcwd(nullptr, 0);
    if (cwd != nullptr) {
        const char* drives = std::getenv(drive_state_variable);
        std::string message(handback_mark);
        message += '\0';
        message += cwd;
        message += '\0';
        message += drives != nullptr ? drives : "";
        message += '\0';
        std::free(cwd);
        // The parent reads only once this process has ended: a write that
        // does not fit the pipe is cut short and ignored rather than left
        // waiting for ever.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        write_all(fd, message);
    }
    close(fd);
}

// ---- Finding a program ----

std::optional<std::string> find_on_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    std::string list;
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        list = path;
    } else {
        list = "/usr/local/bin:/usr/bin:/bin";
    }
    const std::string lower = dos_lower(name);
    for (std::string_view entry : split_at(list, ':')) {
        std::string dir(entry);
        // Only absolute entries: an empty entry, "." or any relative one
        // would search the current directory, which is the one being
        // browsed, and nothing found there may run unasked.
        if (dir.empty() || dir[0] != '/') {
            continue;
        }
        if (dir.back() != '/') {
            dir += '/';
        }
        // DOS names are typed in any case; host programs are mostly lower case.
        for (const std::string& candidate : {std::string(name), lower}) {
            if (is_executable_file(dir + candidate)) {
                return dir + candidate;
            }
        }
    }
    return std::nullopt;
}

} // namespace tovik::host
