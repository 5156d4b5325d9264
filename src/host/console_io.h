// The system calls the browser's and the interpreter's consoles make on
// their descriptors: telling a terminal, reading what is typed or
// redirected, putting back what was read past a line, a broken pipe taken as
// a failed write, and the end of the process.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "host/owned.h"

namespace tovik::host {

// The standard descriptors.
constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;

// Whether `fd` is a terminal.
bool is_terminal(int fd);

// One read of up to `size` bytes, as the system gives it: -1 with errno on
// any failure, an interruption included.
ssize_t read_once(int fd, char* buffer, std::size_t size);

// One read of up to `size` bytes that waits out interruptions and a
// descriptor left non-blocking. When `stop` is given it is asked after each
// interruption, and a true answer ends the wait: -1 with errno EINTR. -1
// with errno on a real failure.
ssize_t read_waiting(int fd, char* buffer, std::size_t size, bool (*stop)() = nullptr);

// Bytes waiting to be read on `fd` (a terminal, a pipe); 0 when it cannot
// be told.
std::size_t bytes_waiting(int fd);

// How a wait for a byte of input ended: a byte came, the wait's time
// passed, the input ended, or `stop` (Ctrl-C) or a failed read ended it.
enum class input_byte { got, timed_out, ended, stopped };

// The next byte of `fd`, read once it is there, and alone, so that what
// follows is left for whoever reads next. Waits at most `timeout_ms` (-1:
// without bound). `stop` is asked before the wait and after each
// interruption; SIGINT stays held back from the look until the wait has
// begun, so that a Ctrl-C just before the wait still ends it.
input_byte read_byte_waiting(int fd, char& byte, int timeout_ms, bool (*stop)());

// The controlling terminal, opened for reading and writing; none when the
// process has none.
unique_fd open_controlling_terminal();

// Whether reads of `fd` can be put back (a file, not a pipe or a terminal).
bool is_seekable(int fd);

// Puts the last `count` bytes read from a seekable `fd` back, for the next
// reader.
void put_back(int fd, std::size_t count);

// A reader that went away makes a write fail with EPIPE, reported like any
// other failed write, instead of ending the process unannounced. A handler,
// unlike an ignored signal, does not pass on to children; a SIGPIPE ignored
// by whoever started the process stays ignored, unless `ignored` says that
// the programs this one starts must find it at its default whatever this
// one was given (the interpreter's programs, which DOS command lines pipe
// into each other).
enum class ignored_pipe_signal { stays_ignored, reset_for_children };
void fail_writes_to_broken_pipes(ignored_pipe_signal ignored = ignored_pipe_signal::stays_ignored);

// The exit status of a program that Ctrl-C ended, as after SIGINT.
int interrupted_status();

// The error output of the programs started while it is held goes to a file
// of its own, for the browser to read what they said. Nothing is held when
// the file cannot be made.
class held_error_output {
  public:
    held_error_output();
    ~held_error_output();
    held_error_output(const held_error_output&) = delete;
    held_error_output& operator=(const held_error_output&) = delete;
    // Gives the error output back, and what was written to it meanwhile.
    std::string release();

  private:
    int file_ = -1;
    int saved_ = -1;
};

// Ends the process at once with `status`: no handler registered to run at
// the exit runs.
[[noreturn]] void end_now(int status);

} // namespace tovik::host
