// Reading and writing the bytes of files and of the console, shared by
// TYPE, MORE and COPY.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "host/console_io.h"
#include "host/file_system.h"
#include "host/terminal.h"
#include "interpreter/console.h"
#include "interpreter/file_search.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

// Writes all of `data` to `fd`; a write cut short by a signal is tried
// again unless Ctrl-C was pressed. False, with `error` set, when it fails.
// Ctrl-C is asked before each write: a pipe's write cut short by it returns
// what it took, not EINTR, and the rest would wait for good.
bool write_all(int fd, std::string_view data, int& error);

// How reading a file to its end came out.
enum class read_end { end, failed, stopped };

// Reads `fd` to its end `block_size` bytes at a time and hands each block
// to `take`; a read cut short by a signal is tried again. Stops before a
// read once `go_on` says so, and after a block that `take` refuses.
// Typed input ends, as on DOS, at the line that holds a Ctrl-Z, which is
// then a key like any other rather than the one that stops the job; what
// was typed before it on that line is taken.
template <typename GoOn, typename Take>
read_end read_all(int fd, GoOn go_on, Take take, std::size_t block_size = 64 * 1024) {
    std::string block(block_size, '\0');
    const bool typed = host::is_terminal(fd);
    const host::scoped_terminal_mode ctrl_z_as_key(typed ? fd : -1,
                                                   host::terminal_mode::ctrl_z_as_key);
    while (go_on()) {
        std::ptrdiff_t n = host::read_some(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? read_end::end : read_end::failed;
        }
        std::string_view got(block.data(), static_cast<std::size_t>(n));
        if (std::size_t z = typed ? got.find('\x1a') : std::string_view::npos;
            z != std::string_view::npos) {
            return take(got.substr(0, z)) ? read_end::end : read_end::stopped;
        }
        if (!take(std::string_view(block.data(), static_cast<std::size_t>(n)))) {
            return read_end::stopped;
        }
    }
    return read_end::stopped;
}

// Reads `fd` as DOS text, which ends at the end of the file or at its
// first Ctrl-Z, `block_size` bytes at a time: each byte before the end goes
// to `take`, which says whether to go on. Stops before a read once `go_on`
// says so. True when a Ctrl-Z ended the text.
template <typename GoOn, typename Take>
bool read_text(int fd, GoOn go_on, Take take, std::size_t block_size) {
    bool at_ctrl_z = false;
    read_all(
        fd, go_on,
        [&](std::string_view block) {
            for (char c : block) {
                if (c == '\x1a') {
                    at_ctrl_z = true;
                    return false;
                }
                if (!take(c)) {
                    return false;
                }
            }
            return true;
        },
        block_size);
    return at_ctrl_z;
}

// What the console gives until Ctrl-Z or the end of input. It is read a
// byte at a time, so that nothing after it is taken from the commands that
// read the same input next, and the rest of the line that holds the Ctrl-Z
// goes with it. On a terminal Ctrl-Z is then a key like any other, not the
// one that stops the job. Empty at Ctrl-C.
std::optional<std::string> read_console();

// Opens a file found for reading; -1, with `failure` set, for a directory
// or a file that cannot be opened.
int open_for_reading(const found_entry& entry, message& failure);

} // namespace tovik::interpreter
