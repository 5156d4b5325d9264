// The help screen: the command summary, shown until the user presses Return.
#include "console/console.h"
#include "screen/screen.h"

namespace tovik {

namespace {

constexpr std::string_view bold_on = "\x1b[1m";
constexpr std::string_view reverse_on = "\x1b[7m";
constexpr std::string_view attributes_off = "\x1b[0m";

} // namespace

void show_help(float version) {
    clear_screen();

    // The title follows the continued clear-screen record, so its blank is
    // shown in column 1; every later record starts a line of its own.
    write_record({lit(" "), lit(reverse_on), lit("Tovik V "),
                  fixed(static_cast<double>(version), 4, 2), lit(" Help."), lit(attributes_off),
                  record_break()});
    write_record(
        {lit(" The following commands are recognized at the beginning"), lit(" of each line:")});
    write_record({lit(" "), lit(bold_on), lit("/q"), lit(attributes_off), lit("=quit Tovik")});
    write_record({lit(" "), lit(bold_on), lit("//"), lit(attributes_off),
                  lit("=forward one page, "), lit(bold_on), lit("/u"), lit(attributes_off),
                  lit("= backward one page,")});
    write_record(
        {lit(" "), lit(bold_on), lit("/r"), lit(attributes_off), lit("=redisplay current page")});
    write_record({lit(" "), lit(bold_on), lit("/t"), lit(attributes_off),
                  lit("=read the directory (update the list), ")});
    write_record({lit(" "), lit(bold_on), lit("/b[pattern]"), lit(attributes_off),
                  lit("=go to the bottom or search for pattern")});
    write_record({lit(" "), lit(bold_on), lit("\""), lit(attributes_off),
                  lit("=repeat the last command, "), lit(bold_on), lit("/'"), lit(attributes_off),
                  lit("=go to the last line")});
    write_record({lit(" You use "), lit(bold_on), lit("Return"), lit(attributes_off), lit(" key "),
                  lit("to move from top to bottom or execute a command.")});
    write_record({lit(" You can put "), lit(bold_on), lit("/"), lit(attributes_off),
                  lit(" anywhere to signify filename.")});
    write_record({lit(" In the 1-st line "), lit(bold_on), lit("/"), lit(attributes_off),
                  lit(" is not active.")});
    write_record({lit(" There are tree commands "), lit(bold_on), lit(". .. ./"),
                  lit(attributes_off), lit(" to enter the directory or view the file,")});
    write_record({lit(" to jump to parent or root directory respectively.")});
    write_record({lit(" "), lit(bold_on), lit(","), lit(attributes_off),
                  lit(" in the first column is a "), lit("command to up one line.")});
    write_record({lit(" You can specify an option for Tovik: "), lit(bold_on), lit("tovik . n*.e"),
                  lit(attributes_off), lit(" or "), lit(bold_on), lit("tovik . /ah"),
                  lit(attributes_off), record_break(), record_break(), lit(" "), lit(reverse_on),
                  lit("Hit Return."), lit(attributes_off)});

    // Whatever is typed is ignored; end of input here ends the program.
    wait_for_return(false);
}

} // namespace tovik
