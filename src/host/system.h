// Small pieces of the host system that several parts of the DOS layer, the
// browser and the interpreter need alike: writing all of a buffer, setting
// a signal's handler and holding signals back, the host path of this
// program, telling a program file.
#pragma once

#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::host {

// When write_all asks its stop check: before each write, so that nothing
// more goes out once it says stop; or only after a write or a wait cut
// short by a signal, so that what is asked for after a Ctrl-C (its "^C"
// echo) still goes out once.
enum class stop_check { before_each_write, after_interruption };

// Writes all of `data` to `fd`; a write cut short by a signal is tried
// again, and one refused by a descriptor left non-blocking waits for room.
// When `stop` is given it is asked as `when` says, and a true answer ends
// the writing with errno EINTR. False, with errno set, when a write fails
// or takes nothing. `written`, when given, receives how many bytes went
// out, on failure too. Without `stop`, async-signal-safe.
bool write_all(int fd, std::string_view data, bool (*stop)() = nullptr,
               stop_check when = stop_check::before_each_write, std::size_t* written = nullptr);

// The pieces of `text` between its separators, empty ones included: "a;;b"
// gives "a", "" and "b", and "" one empty piece.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// Sets the handler of a signal (a function, SIG_IGN or SIG_DFL), blocking
// nothing more while it runs; the action it replaces goes to `old` if given.
void set_signal_handler(int signal_number, void (*handler)(int), int flags = 0,
                        struct sigaction* old = nullptr);

// Whether the signal is ignored, as whoever started this process may have
// left it (nohup, a background job).
bool signal_ignored(int signal_number);

// The signals given held back for a scope: one that comes meanwhile is
// delivered when the mask before is put back, at the end of the scope.
// Async-signal-safe, for a started child before its exec too.
class blocked_signals {
  public:
    explicit blocked_signals(std::initializer_list<int> signal_numbers);
    ~blocked_signals();
    blocked_signals(const blocked_signals&) = delete;
    blocked_signals& operator=(const blocked_signals&) = delete;

    // The mask as it was before, for a wait that lets the signals in while
    // it waits (ppoll, sigsuspend).
    const sigset_t& before() const { return before_; }

  private:
    sigset_t before_{};
};

// Sleeps for `milliseconds`, or less when a signal's handler runs
// meanwhile (Ctrl-C).
void pause_for(int milliseconds);

// The host path of the running program; empty when it cannot be told.
std::optional<std::string> own_program_path();

// An existing regular file this process may execute.
bool is_executable_file(const std::string& path);

// Replaces the file at `path` whole with `content`: written to a new file
// beside it, readable by its owner only, and renamed over it, so that a
// reader never sees half of it and a link standing at `path` is replaced,
// never followed. False, with errno set, when it cannot be done.
bool replace_file_privately(const std::string& path, std::string_view content);

} // namespace tovik::host
