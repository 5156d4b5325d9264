// The commands about the machine: DATE and TIME show the host's clock and
// refuse to set it, VOL, BREAK, VERIFY, CHCP, LH and CTTY.

#include <gtest/gtest.h>

#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

// Compares what the commands print with exact text where the answer is fixed, and by shape where
// it depends on the moment or the machine, as with the clock and the volume's serial number. Each
// run_line is a new interpreter, so it shows a setting's default; only run_prompt, which gives
// several lines to one interpreter, can show that a change lasts.
class MachineCommands : public interpreter_test {};

// Whether a text has a shape: "#" stands for a digit, "$" for a hex digit,
// "~" for any character, everything else for itself.
bool shaped_like(std::string_view text, std::string_view shape) {
    // Equal lengths keep shape[k] in range below, and make an empty shape fit only an empty
    // output.
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        bool digit = c >= '0' && c <= '9';
        // Hex letters count only as capitals. The shape "~#:##" fits both " 9:05" and "12:30",
        // since its first place may be a blank or a digit.
        bool fits = shape[k] == '#'   ? digit
                    : shape[k] == '$' ? digit || (c >= 'A' && c <= 'F')
                                      : shape[k] == '~' || shape[k] == c;
        if (!fits) {
            return false;
        }
    }
    return true;
}

TEST_F(MachineCommands, DateAndTimeShowTheClockAndKeepIt) {
    struct clock_case {
        std::string line;
        std::string input;
        std::string shown;  // the shape of the output (see shaped_like)
        std::string errors; // exactly
        int status;
    };
    const std::string date = "Current date is ~~~ ##-##-####\r\n";
    const std::string time = "Current time is ~#:##:##.##~\r\n";
    const std::string refused_date =
        "The date is the host's and is not set from DOS: it stays as it is\r\n";
    const std::string refused_time =
        "The time is the host's and is not set from DOS: it stays as it is\r\n";
    // An empty line and the end of input both keep the clock and count as success. A wrong date at
    // the question is reported and asked for again, so "2-30-2024" and then an empty line end with
    // 0. A value given in the command line brings no question, and a wrong one ends with 1 at
    // once. A valid value is refused, also with 1.
    const std::vector<clock_case> cases = {
        {"date", "\n", date + "Enter new date (mm-dd-yy): \r\n", "", 0},
        {"date", "", date + "Enter new date (mm-dd-yy): \r\n", "", 0},
        {"date", "12-31-99\n", date + "Enter new date (mm-dd-yy): 12-31-99\r\n", refused_date, 1},
        {"date", "2-30-2024\n\n",
         date + "Enter new date (mm-dd-yy): 2-30-2024\r\nEnter new date (mm-dd-yy): \r\n",
         "Invalid date\r\n", 0},
        {"date 02-29-2024", "", "", refused_date, 1},
        {"date 13-01-2024", "", "", "Invalid date\r\n", 1},
        {"time", "\n", time + "Enter new time: \r\n", "", 0},
        {"time", "9:05p\n", time + "Enter new time: 9:05p\r\n", refused_time, 1},
        {"time 23:59:59.99", "", "", refused_time, 1},
        {"time 24:00", "", "", "Invalid time\r\n", 1},
        {"time 1:60", "", "", "Invalid time\r\n", 1},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line, c.input);
        EXPECT_TRUE(shaped_like(r.out, c.shown)) << c.line << " <" << c.input << ">: " << r.out;
        if (!c.shown.empty()) {
            // "Current date is " and "Current time is " are both 16 characters long, so the day's
            // name or the hour starts at index 16. The time takes twelve places, as in "
            // 9:05:07.12p", which puts its a or p at 27.
            const std::string day = r.out.substr(16, 3);
            const char hour = r.out[16];
            const char half = r.out[27];
            // On a twelve-hour clock the first place of the hour can only be a blank or 1, which
            // is narrower than the shape's "~".
            EXPECT_TRUE(c.line == "date"
                            ? std::string("Sun Mon Tue Wed Thu Fri Sat").find(day) !=
                                  std::string::npos
                            : (hour == ' ' || hour == '1') && (half == 'a' || half == 'p'))
                << r.out;
        }
        EXPECT_EQ(r.err, c.errors) << c.line << " <" << c.input << ">";
        EXPECT_EQ(r.exit_status, c.status) << c.line << " <" << c.input << ">";
    }
}

TEST_F(MachineCommands, SettingsAndRefusals) {
    struct command_case {
        std::string line;
        std::string out;
        std::string err;
        int status;
    };
    // Choosing code page 437, the one in use, succeeds without a word. LOADHIGH drops its switches
    // and runs the rest of the line. VOL takes a bare drive, so a path on a valid drive is an
    // invalid parameter.
    const std::vector<command_case> cases = {
        {"break", "BREAK is off\r\n", "", 0},
        {"break maybe", "", "Must specify ON or OFF\r\n", 1},
        {"verify", "VERIFY is off\r\n", "", 0},
        {"verify x", "", "Must specify ON or OFF\r\n", 1},
        {"chcp", "Active code page: 437\r\n", "", 0},
        {"chcp 437", "", "", 0},
        {"chcp 850", "", "Code page 850 is not available: text here is code page 437\r\n", 1},
        {"chcp x", "", "Invalid parameter - x\r\n", 1},
        {"lh echo loaded", "loaded\r\n", "", 0},
        {"loadhigh /L:1,200 /S echo high", "high\r\n", "", 0},
        {"lh", "", "Required parameter missing\r\n", 1},
        {"ctty aux", "",
         "CTTY is not available: the console stays the terminal the interpreter runs on\r\n", 1},
        {"vol q:", "", "Invalid drive specification\r\n", 1},
        {"vol c:\\work", "", "Invalid parameter - c:\\work\r\n", 1},
        {"vol c: d:", "", "Too many parameters - d:\r\n", 1},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, c.err) << c.line;
        EXPECT_EQ(r.exit_status, c.status) << c.line;
    }
    // A setting lasts as long as the interpreter.
    process_result r = run_prompt("break on\nbreak\nverify on\nverify\n");
    // Searched for and not compared whole, because the output of a prompt session holds the
    // prompts as well.
    EXPECT_TRUE(contains(r.out, "BREAK is on\r\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "VERIFY is on\r\n")) << r.out;
    r = run_line("vol");
    EXPECT_TRUE(shaped_like(r.out, "\r\n Volume in drive C has no label\r\n"
                                   " Volume Serial Number is $$$$-$$$$\r\n"))
        << r.out;
}

} // namespace
} // namespace tovik::test
