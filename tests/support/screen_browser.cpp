#include "screen_browser.h"

#include <gtest/gtest.h>

namespace tovik::test {

const std::string key_line_row =
    "|{BR:Tovik V 1.00 \u2588\u2588 /=fname /q=quit /h=help /=down /u=up "
    "/x=exec /r=refresh \"=same}|";

const std::string separator_row = "|" + std::string(79, '_') + "|";

std::string page_picture(const std::vector<std::string>& names, std::string_view directory_line,
                         int cursor_row) {
    std::string picture = separator_row + "\n";
    for (const auto& name : names) {
        picture += "|__________ " + name + "|\n";
    }
    for (std::size_t row = names.size() + 2; row <= 22; ++row) {
        picture += "||\n";
    }
    picture += "|" + std::string(directory_line) + "|\n";
    picture += key_line_row + "\n";
    return picture + "cursor " + std::to_string(cursor_row) + ",1\n";
}

session_options browser_in(const temp_tree& tree) {
    return session_options().in(tree.str() + "/work").drive(tree.str());
}

bool answer(terminal_session& term, std::string_view line, std::source_location where) {
    if (!term.wait_for_output_tail("\x1b[1m")) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "The browser does not wait at a row prompt. Screen:\n"
            << term.screen().picture();
        return false;
    }
    term.enter(line);
    return true;
}

} // namespace tovik::test
