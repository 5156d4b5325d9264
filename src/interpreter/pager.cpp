#include "interpreter/pager.h"

#include <algorithm>

#include "host/console_io.h"
#include "interpreter/console_detail.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

bool pager::pause() {
    bool go_on = wait_for_key(message_text(prompt));
    if (go_on && prompt != message::more_prompt) {
        // The prompt, a blank line and the continuation line now stand
        // at the top of the next screenful.
        write_until_break(host::standard_output, "\r\n\r\n" + continued + "\r\n");
        line = 3;
        column = 0;
        return true;
    }
    // Take the prompt off again so that the text flows on in its place;
    // at Ctrl-C it stays, followed by "^C" as DOS shows it.
    if (go_on) {
        write_until_break(host::standard_output, "\r\x1b[K");
    } else if (break_requested()) {
        write_break_line();
    } else {
        write_until_break(host::standard_output, "\r\n");
    }
    line = 0;
    column = 0;
    return go_on;
}

bool pager::write(std::string_view data) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c == '\n') {
            column = 0;
            if (++line >= rows - 1) {
                if (!write_until_break(host::standard_output, data.substr(start, i + 1 - start))) {
                    return false;
                }
                start = i + 1;
                if (!pause()) {
                    return false;
                }
            }
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\t') {
            column = std::min(columns, (column / 8 + 1) * 8);
        } else if (c < 0x20 || c == 0x7F || (utf8 && (c & 0xC0) == 0x80)) {
            // Takes no place on the screen.
        } else {
            if (column >= columns) {
                column = 0;
                if (++line >= rows - 1) {
                    if (!write_until_break(host::standard_output, data.substr(start, i - start))) {
                        return false;
                    }
                    start = i;
                    if (!pause()) {
                        return false;
                    }
                }
            }
            ++column;
        }
    }
    return write_until_break(host::standard_output, data.substr(start));
}

} // namespace tovik::interpreter
