// Sequential access to a text file named by a DOS path, as the listing and
// the capture file are read: the next line, a step back over the line read
// last, a rewind, and a close that deletes the file.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/owned.h"

namespace tovik::host {

enum class read_status { ok, end_of_file, error };

// The characters of a line that a read keeps.
inline constexpr std::int32_t line_capacity = 255;
using line_buffer = std::span<char, line_capacity>;

class sequential_file {
  public:
    sequential_file() = default;
    // A file taken over: the other one is left closed.
    sequential_file(sequential_file&& other) noexcept = default;
    sequential_file& operator=(sequential_file&& other) noexcept = default;

    // Opens an existing file; false when it does not exist or cannot be read.
    bool open(std::string_view dos_path);
    // The next line: its first 255 characters, padded with blanks. LF or
    // CR LF ends a line; a last line without a line end still counts.
    read_status read_line(line_buffer line);
    // The same, with the line's significant length found on the way, so
    // that the blanks of the padding are never scanned.
    read_status read_line(line_buffer line, std::int32_t& length);
    // Passes over the next `count` lines without keeping them; at the end
    // of the file before the last of them, end_of_file and no move. Once
    // the end has been met, passing over to it costs nothing while the
    // file is unchanged.
    read_status skip_lines(std::int64_t count);
    read_status skip_line() { return skip_lines(1); }
    // The next read returns the line read last; at the start, nothing.
    // Costs the length of that line, whatever the file's size.
    bool step_back();
    bool rewind();
    // Closes the file and deletes it.
    bool close_with_deletion();
    // Closes the file and leaves it in place.
    void close();

  private:
    // What gather_line found of the line at position_.
    struct gathered_line {
        std::size_t kept = 0;   // characters copied, at most line_capacity
        std::int64_t bytes = 0; // bytes of the line, without its LF
        std::int64_t next = 0;  // offset of the line after it
        bool any = false;       // not at the end of the file
        bool ended = false;     // an LF ended it
    };
    bool gather_line(char* out, gathered_line& line);
    bool skip_to_known_end(std::int64_t count);
    bool pass_line_ends(std::int64_t& offset, std::int64_t& count, bool& in_line);
    bool fill_at(std::int64_t offset, bool backward);
    int byte_at(std::int64_t offset, bool backward);
    bool unchanged() const;

    unique_fd fd_;
    std::string host_path_;
    std::int64_t position_ = 0; // byte offset of the next line
    std::int64_t size_ = 0;
    std::int64_t line_ = 0;   // lines before position_
    std::int64_t lines_ = -1; // lines of the file, once its end was met
    struct timespec modified_ {};
    struct timespec changed_ {};
    std::vector<char> buffer_;
    std::int64_t buffer_start_ = 0;
    std::int64_t buffer_fill_ = 0;
};

} // namespace tovik::host
