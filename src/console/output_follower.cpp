// What goes to the screen: the composed update, what the screen shows since
// it was last erased (to draw it again), and where our own output leaves
// the cursor and the attributes, followed through its escape sequences.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console_detail.h"
#include "host/terminal.h"

namespace tovik::console_detail {

namespace {

// One byte of text: where it leaves the cursor.
void follow_text_byte(output_reader& r, unsigned char c, int width) {
    if (c == '\r') {
        r.column = 1;
    } else if (c == '\b') {
        r.column = std::max(1, r.column - 1);
    } else if (c >= 0x20 && c != 0x7f) {
        r.column = r.column >= width ? 1 : r.column + 1;
        r.homed = false;
    }
}

// The final byte of a control sequence: cursor moves and attributes. True
// for the erase ESC [J right after ESC [H.
bool follow_sequence_end(output_reader& r, unsigned char c, int width) {
    r.at = output_reader::mode::text;
    const int count = r.parameters.empty() ? 1 : std::atoi(r.parameters.c_str());
    bool homed = false;
    bool erased = false;
    switch (c) {
    case 'H':
        r.column = 1;
        homed = r.parameters.empty();
        break;
    case 'D':
        r.column = std::max(1, r.column - count);
        break;
    case 'C':
        r.column = std::min(width, r.column + count);
        break;
    case 'J':
        erased = r.homed && r.parameters.empty();
        break;
    case 'm':
        r.attributes = !(r.parameters.empty() || r.parameters == "0");
        host::terminal_attributes_on(r.attributes);
        break;
    default:
        break;
    }
    r.homed = homed;
    return erased;
}

// Follows our own bytes: the column the cursor stands in, whether bold or
// reverse video may be on, and where the screen was last erased as a whole
// (ESC [H ESC [J, the clear screen). Returns the offset of that erase in
// `bytes`, or npos.
std::size_t follow_output(std::string_view bytes) {
    output_reader& r = console.reader;
    const int width = screen_columns();
    std::size_t erased_at = std::string_view::npos;
    std::size_t sequence_start = 0;
    std::size_t home_start = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const auto c = static_cast<unsigned char>(bytes[k]);
        switch (r.at) {
        case output_reader::mode::text:
            if (c == 0x1b) {
                r.at = output_reader::mode::escape;
                sequence_start = k;
            } else {
                follow_text_byte(r, c, width);
            }
            break;
        case output_reader::mode::escape:
            r.at = c == '[' ? output_reader::mode::sequence : output_reader::mode::text;
            r.parameters.clear();
            break;
        case output_reader::mode::sequence:
            if (c < 0x40 || c > 0x7e) {
                r.parameters += static_cast<char>(c);
                break;
            }
            if (c == 'H') {
                home_start = sequence_start;
            }
            if (follow_sequence_end(r, c, width)) {
                erased_at = home_start;
            }
            break;
        }
    }
    return erased_at;
}

} // namespace

// Takes console bytes (code page 437): on a screen into the composed
// update, converted; otherwise written as they stand.
void console_write(std::string_view bytes) {
    if (!console.screen_output) {
        if (!send_bytes(console.output_fd, bytes)) {
            console_failure("write", std::strerror(errno));
        }
        return;
    }
    const std::size_t erased_at = follow_output(bytes);
    if (erased_at != std::string_view::npos) {
        console.screen_log = host::terminal_text(bytes.substr(erased_at));
        // The screen is ours again: its size is looked at as the page is
        // drawn.
        if (console.child_output_shown) {
            console.child_output_shown = false;
            if (!console.too_small && size_is_too_small()) {
                show_size_needed();
                return;
            }
        }
        // What stood before the erase is gone from the screen anyway.
        if (!console.too_small) {
            console.pending += host::terminal_text(bytes.substr(0, erased_at));
            console.pending += console.screen_log;
        }
        return;
    }
    std::string shown = host::terminal_text(bytes);
    console.screen_log += shown;
    if (!console.too_small) {
        console.pending += shown;
    }
}

} // namespace tovik::console_detail
