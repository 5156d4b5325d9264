// The paging engine of DIR /P and MORE: counts screen lines as the terminal
// shows them (a long line wraps) and waits for a key before the screen would
// scroll its first line away.
#pragma once

#include <string>
#include <string_view>

#include "interpreter/messages.h"

namespace tovik::interpreter {

struct pager {
    bool on = false;
    bool utf8 = false;
    int rows = 24;
    int columns = 80;
    int line = 0;
    int column = 0;
    message prompt = message::more_prompt;
    std::string continued; // the line below a prompt that stays, as written

    // Waits for a key at the prompt; false at Ctrl-C or when no key can be
    // read.
    bool pause();
    // Writes the text to standard output, pausing after each screenful;
    // false when the writing or a pause stopped it.
    bool write(std::string_view data);
};

} // namespace tovik::interpreter
