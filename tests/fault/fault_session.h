// Support for the fault tests: the real programs run on a pseudo-terminal
// of their own (a session of their own), so that a test can send them
// signals, close their terminal, read the terminal settings they leave, and
// find every process they left behind.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>
#include <vector>

#include "run_process.h"

namespace tovik::test {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// The processes, other than zombies, whose session is `session`.
inline std::vector<pid_t> processes_in_session(pid_t session) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(proc)) {
        std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat_file("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat_file, line);
        std::size_t close_paren = line.rfind(')');
        if (close_paren == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close_paren + 2));
        char state = 0;
        long parent = 0;
        long group = 0;
        long sid = 0;
        fields >> state >> parent >> group >> sid;
        if (sid == session && state != 'Z') {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    closedir(proc);
    return found;
}

// Waits until a process of the session runs the program named `name`.
inline bool wait_for_process(pid_t session, const std::string& name,
                             std::chrono::milliseconds bound = 10s) {
    auto deadline = clock_type::now() + bound;
    while (clock_type::now() < deadline) {
        for (pid_t p : processes_in_session(session)) {
            std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
            std::string running;
            std::getline(comm, running);
            if (running == name) {
                return true;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

inline bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Every file under a directory with its content, links as their targets;
// for checking that nothing of the user's was touched.
inline std::map<std::string, std::string> tree_contents(const std::filesystem::path& root,
                                                        const std::string& leave_out = "") {
    std::map<std::string, std::string> contents;
    std::error_code ignored;
    auto it = std::filesystem::recursive_directory_iterator(
        root, std::filesystem::directory_options::skip_permission_denied, ignored);
    for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::string relative = std::filesystem::relative(it->path(), root).string();
        if (!leave_out.empty() && relative.rfind(leave_out, 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        auto status = it->symlink_status(ignored);
        if (std::filesystem::is_symlink(status)) {
            contents[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
        } else if (std::filesystem::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            contents[relative] = all.str();
        } else {
            contents[relative] = "<other>";
        }
    }
    return contents;
}

// The environment the programs run in: a plain one, with the built
// command.com as COMSPEC.
inline std::map<std::string, std::optional<std::string>> base_environment() {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", "/nonexistent"},
            {"LANG", "C.UTF-8"},
            {"TERM", "xterm"},
            {"COMSPEC", COMMAND_COM_BINARY}};
}

// A program on a pseudo-terminal: the leader of a session of its own.
class pty_program {
  public:
    pty_program(const std::string& program, const std::vector<std::string>& args,
                std::map<std::string, std::optional<std::string>> env,
                const std::string& directory = {}) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        tcgetattr(slave, &initial_settings_);
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> environment;
        for (const auto& [name, value] : env) {
            if (value) {
                environment.push_back(name + "=" + *value);
            }
        }
        std::vector<char*> argv;
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            if (login_tty(slave) != 0) {
                _exit(125);
            }
            signal(SIGPIPE, SIG_DFL);
            if (!directory.empty() && chdir(directory.c_str()) != 0) {
                _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    ~pty_program() {
        // Whatever a failed test left running goes with it.
        if (pid_ > 0) {
            for (pid_t p : processes_in_session(pid_)) {
                kill(p, SIGKILL);
            }
            if (!status_) {
                waitpid(pid_, nullptr, 0);
            }
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    pty_program(const pty_program&) = delete;
    pty_program& operator=(const pty_program&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }
    const termios& initial_settings() const { return initial_settings_; }

    void send(std::string_view bytes) {
        if (master_ >= 0 && write(master_, bytes.data(), bytes.size()) < 0) {
            ADD_FAILURE() << "cannot type on the terminal";
        }
    }

    // Waits until the output written after `from` holds the text.
    bool wait_for(std::string_view text, std::size_t from = 0,
                  std::chrono::milliseconds bound = 10s) {
        auto deadline = clock_type::now() + bound;
        while (output_.find(text, std::min(from, output_.size())) == std::string::npos) {
            if (clock_type::now() > deadline || !pump(50ms)) {
                return output_.find(text, std::min(from, output_.size())) != std::string::npos;
            }
        }
        return true;
    }

    // Waits for a message of the browser's, whose lines of 79 columns go on
    // on the next line behind two blanks: compared as one line.
    bool wait_for_message(std::string_view text, std::chrono::milliseconds bound = 10s) {
        auto deadline = clock_type::now() + bound;
        while (unwrapped().find(text) == std::string::npos) {
            if (clock_type::now() > deadline || !pump(50ms)) {
                return unwrapped().find(text) != std::string::npos;
            }
        }
        return true;
    }
    std::string unwrapped() const { return unwrapped_message(output_, "\r\n"); }

    // Waits for the program to end: its exit code, or 128 + the signal.
    std::optional<int> wait_exit(std::chrono::milliseconds bound = 15s) {
        auto deadline = clock_type::now() + bound;
        while (!status_ && clock_type::now() < deadline) {
            pump(20ms);
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            }
        }
        pump(0ms);
        return status_;
    }

    // The settings the terminal has now.
    std::optional<termios> settings() const {
        termios now{};
        if (master_ < 0 || tcgetattr(master_, &now) != 0) {
            return std::nullopt;
        }
        return now;
    }

    // The terminal goes away, as when its window is closed.
    void close_terminal() {
        close(master_);
        master_ = -1;
    }

    // The processes of the session still there a moment after the end
    // (orphans are reparented first).
    std::vector<pid_t> left_behind(std::chrono::milliseconds bound = 2s) const {
        auto deadline = clock_type::now() + bound;
        std::vector<pid_t> left = processes_in_session(pid_);
        while (!left.empty() && clock_type::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            left = processes_in_session(pid_);
        }
        return left;
    }

  private:
    // Reads what has arrived; false once the terminal gives no more.
    bool pump(std::chrono::milliseconds wait) {
        if (master_ < 0) {
            return false;
        }
        pollfd ready{master_, POLLIN, 0};
        poll(&ready, 1, static_cast<int>(wait.count()));
        char buffer[4096];
        for (;;) {
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                output_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    termios initial_settings_{};
    std::string output_;
    std::optional<int> status_;
};

} // namespace tovik::test
