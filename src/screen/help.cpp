// The help screen: the command summary, shown until the user presses Return.
#include <array>
#include <string>
#include <string_view>

#include "console/console.h"
#include "screen/screen.h"

namespace tovik {

namespace {

constexpr std::string_view bold_on = "\x1b[1m";
constexpr std::string_view reverse_on = "\x1b[7m";
constexpr std::string_view attributes_off = "\x1b[0m";

// The summary, a record a line; what stands between braces is shown in bold.
constexpr std::array<std::string_view, 14> summary = {
    " The following commands are recognized at the beginning of each line:",
    " {/q}=quit Tovik",
    " {//}=forward one page, {/u}= backward one page,",
    " {/r}=redisplay current page",
    " {/t}=read the directory (update the list), ",
    " {/b[pattern]}=go to the bottom or search for pattern",
    " {\"}=repeat the last command, {/'}=go to the last line",
    " You use {Return} key to move from top to bottom or execute a command.",
    " You can put {/} anywhere to signify filename.",
    " In the 1-st line {/} is not active.",
    " There are tree commands {. .. ./} to enter the directory or view the file,",
    " to jump to parent or root directory respectively.",
    " {,} in the first column is a command to up one line.",
    " You can specify an option for Tovik: {tovik . n*.e} or {tovik . /ah}",
};

// A line of the summary with its braces turned into the bold attribute.
std::string with_bold(std::string_view line) {
    std::string shown;
    for (char c : line) {
        if (c == '{') {
            shown += bold_on;
        } else if (c == '}') {
            shown += attributes_off;
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

void show_help(float version) {
    clear_screen();

    // The title follows the continued clear-screen record, so its blank is
    // shown in column 1; every later record starts a line of its own.
    write_record({lit(" "), lit(reverse_on), lit("Tovik V "),
                  fixed(static_cast<double>(version), 4, 2), lit(" Help."), lit(attributes_off),
                  record_break()});
    for (std::size_t k = 0; k + 1 < summary.size(); ++k) {
        write_record({lit(with_bold(summary[k]))});
    }
    write_record({lit(with_bold(summary.back())), record_break(), record_break(), lit(" "),
                  lit(reverse_on), lit("Hit Return."), lit(attributes_off)});

    // Whatever is typed is ignored; end of input here ends the program.
    wait_for_return(false);
}

} // namespace tovik
