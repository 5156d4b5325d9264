// The internal commands about the machine itself: DATE, TIME, VOL, BREAK,
// VERIFY, CHCP, LH (LOADHIGH) and CTTY. The clock, the disk and the
// console belong to the host: these commands show them as DOS does and
// refuse to change what is not DOS's to change.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "dos/codepage.h"
#include "host/console_io.h"
#include "host/dos_drives.h"
#include "host/file_system.h"
#include "interpreter/command_line.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"

namespace tovik::interpreter {

namespace {

// The clock is read once, so the broken-down time and the hundredths belong to the same instant.
// Whole hundredths come from integer division: 420,000,000 nanoseconds give 42, and the result
// stays within 0 to 99.
std::tm local_now(long& hundredths) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    hundredths = now.tv_nsec / 10000000;
    return local;
}

// One number of a date or time typed: digits only.
bool read_number(std::string_view& text, int& value) {
    std::size_t k = 0;
    value = 0;
    // Stopping after four digits keeps the value at 9999 or less, so it cannot overflow. A fifth
    // digit stays in the text, "12345" leaving "5", and the callers then reject the whole entry.
    while (k < text.size() && text[k] >= '0' && text[k] <= '9' && k < 4) {
        value = value * 10 + (text[k] - '0');
        ++k;
    }
    text.remove_prefix(k);
    return k > 0;
}

// mm-dd-yy or mm-dd-yyyy, with "-", "/" or "." between.
bool valid_date(std::string_view text) {
    int month = 0;
    int day = 0;
    int year = 0;
    auto separator = [&text] {
        if (!text.empty() && (text[0] == '-' || text[0] == '/' || text[0] == '.')) {
            text.remove_prefix(1);
            return true;
        }
        return false;
    };
    // Each call takes its part off the front of the text, so the order of these tests is the order
    // of the format. Anything left after the year makes the date invalid.
    if (!read_number(text, month) || !separator() || !read_number(text, day) || !separator() ||
        !read_number(text, year) || !text.empty()) {
        return false;
    }
    // Two-digit years run from 1980 to 2079: 80 becomes 1980 and 79 becomes 2079. A year such as
    // 150 is left as it is and fails the range test below.
    if (year < 100) {
        year += year < 80 ? 2000 : 1900;
    }
    static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it indexes the table, which would otherwise be read out of
    // bounds. February stands there with 29 days and loses one outside leap years, so 02-29-2023
    // is refused and 02-29-2024 passes.
    return year >= 1980 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 &&
           day <= days[month - 1] - (month == 2 && !leap ? 1 : 0);
}

// hh[:mm[:ss[.cc]]][a|p]
bool valid_time(std::string_view text) {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
    // Only the hours are required; parts not given stay 0, so "9" is a valid time. Each further
    // part is looked for only when the one before it was there.
    if (!read_number(text, hours)) {
        return false;
    }
    if (!text.empty() && text[0] == ':') {
        text.remove_prefix(1);
        if (!read_number(text, minutes)) {
            return false;
        }
        if (!text.empty() && text[0] == ':') {
            text.remove_prefix(1);
            if (!read_number(text, seconds)) {
                return false;
            }
            if (!text.empty() && text[0] == '.') {
                text.remove_prefix(1);
                if (!read_number(text, hundredths)) {
                    return false;
                }
            }
        }
    }
    bool half_day = false;
    if (!text.empty() && (upper_dos(text[0]) == 'A' || upper_dos(text[0]) == 'P')) {
        half_day = true;
        text.remove_prefix(1);
        if (!text.empty() && upper_dos(text[0]) == 'M') {
            text.remove_prefix(1);
        }
    }
    // With a suffix the hours may run from 0 to 12, without one to 23: "12:30pm" passes and
    // "13:00p" does not.
    return text.empty() && hours <= (half_day ? 12 : 23) && minutes <= 59 && seconds <= 59 &&
           hundredths <= 99;
}

// Shows the current value, and asks for a new one unless one was given:
// Return keeps it, a valid new value is refused (the host's clock is not
// DOS's to set), an invalid one is asked for again.
int show_and_refuse(invocation& in, const std::string& current, message ask_for,
                    bool (*valid)(std::string_view), message invalid, message refused) {
    std::string given = in.args.empty() ? "" : in.args[0];
    if (in.args.empty()) {
        put_line(current);
    }
    while (true) {
        if (given.empty()) {
            put(message_text(ask_for) + " ");
            // The prompt ends without a line break, so it is flushed before the wait for input.
            flush_output();
            auto line = read_input_line();
            // End of input counts as Return, after a line break to finish the prompt's line.
            // Without this exit, exhausted input would keep the loop asking forever.
            if (!line) {
                put_line("");
                return 0;
            }
            // Redirected input is not echoed by a terminal, so the line is written out here to
            // appear after the prompt as if typed.
            if (!host::is_terminal(host::standard_input)) {
                put_line(host::utf8_to_cp437(*line));
            }
            given = std::string(trimmed(host::utf8_to_cp437(*line)));
            if (given.empty()) {
                return 0;
            }
        }
        if (valid(given)) {
            report(refused);
            return 1;
        }
        report(invalid);
        // A bad argument ends the command with 1; only a typed value is asked for again, which is
        // why it is cleared.
        if (!in.args.empty()) {
            return 1;
        }
        given.clear();
    }
}

// ON or OFF as a setting; false, reported, for anything else.
bool on_or_off(invocation& in, bool& setting, message shown) {
    if (in.args.empty()) {
        put_message(shown, setting ? "on" : "off");
        return true;
    }
    // The setting is the caller's own variable, and it is written only once the word is known to
    // be ON or OFF.
    if (equal_ignoring_case(in.args[0], "ON") || equal_ignoring_case(in.args[0], "OFF")) {
        setting = equal_ignoring_case(in.args[0], "ON");
        return true;
    }
    report(message::must_specify_on_off);
    return false;
}

} // namespace

// The serial number stands for the host file system the drive's root lies
// on.
std::optional<std::string> volume_serial(char drive) {
    auto root = host_path_of(std::string(1, drive) + ":\\");
    auto info = drive == 0 || !root ? std::nullopt : host::status_of(*root);
    if (!info) {
        return std::nullopt;
    }
    // The multiplication spreads small device numbers over all the digits, and the masks keep the
    // low 32 bits: device 1 gives 9E37-79B1. Drives on the same host file system therefore show
    // the same serial number.
    auto serial = static_cast<unsigned long>(info->device) * 2654435761UL;
    char text[16];
    std::snprintf(text, sizeof text, "%04lX-%04lX", (serial >> 16) & 0xFFFF, serial & 0xFFFF);
    return text;
}

int date_command(invocation& in) {
    long hundredths = 0;
    std::tm local = local_now(hundredths);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char date[32];
    // The C library counts months from 0 and years from 1900, hence the additions. The day names
    // come from the table, so the host's locale does not change them.
    std::snprintf(date, sizeof date, "%s %02d-%02d-%04d", days[local.tm_wday % 7], local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900);
    return show_and_refuse(in, message_text(message::current_date, date), message::enter_date,
                           valid_date, message::invalid_date, message::date_not_set);
}

int time_command(invocation& in) {
    long hundredths = 0;
    std::tm local = local_now(hundredths);
    // Hours 0 and 12 both show as 12, told apart by the suffix: 00:05 reads 12:05 with "a", and
    // 17:05 reads 5:05 with "p".
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char time[32];
    std::snprintf(time, sizeof time, "%2d:%02d:%02d.%02ld%c", hour, local.tm_min, local.tm_sec,
                  hundredths, local.tm_hour < 12 ? 'a' : 'p');
    return show_and_refuse(in, message_text(message::current_time, time), message::enter_time,
                           valid_time, message::invalid_time, message::time_not_set);
}

int vol_command(invocation& in) {
    std::string drive = in.args.empty() ? std::string(1, host::current_drive()) + ":" : in.args[0];
    char letter = drive_letter_of(drive);
    // Anything but a letter and a colon is an invalid parameter, "C:\DOS" included; a well-formed
    // name without a drive behind it is an invalid drive.
    if (letter == 0 || drive.size() != 2 || !host::is_valid_drive(letter)) {
        report(letter == 0 || drive.size() != 2 ? message::invalid_parameter
                                                : message::invalid_drive,
               drive);
        return 1;
    }
    put_line("");
    put_message(message::no_label, std::string(1, letter));
    // When the root's status cannot be read, the serial line is left out and VOL still succeeds.
    if (auto serial = volume_serial(letter)) {
        put_message(message::serial_number, *serial);
    }
    return 0;
}

int break_command(invocation& in) {
    // The session's flag is passed by reference, so ON or OFF takes effect directly; showing the
    // state also returns 0.
    return on_or_off(in, interpreter_session().break_checking, message::break_is) ? 0 : 1;
}

int verify_command(invocation& in) {
    return on_or_off(in, interpreter_session().verifying, message::verify_is) ? 0 : 1;
}

int chcp_command(invocation& in) {
    if (in.args.empty()) {
        put_message(message::active_code_page, "437");
        return 0;
    }
    char* end = nullptr;
    long page = std::strtol(in.args[0].c_str(), &end, 10);
    // No digits at all, or text after them as in "437x", is a bad parameter. A number too large
    // for strtol comes back as the largest long and is refused below like any other page.
    if (end == in.args[0].c_str() || *end != '\0') {
        report(message::invalid_parameter, in.args[0]);
        return 1;
    }
    if (page == 437) {
        return 0;
    }
    report(message::code_page_refused, in.args[0]);
    return 1;
}

int loadhigh_command(invocation& in) {
    // Upper memory means nothing here: the program is run as it is. DOS's
    // own switches, /L:regions and /S, are taken off first.
    std::string_view line = trimmed(in.tail);
    // Each turn drops one switch up to the next blank, so "/L:1 /S MEM" becomes "MEM". Only the
    // letter after the slash is looked at, and the length test protects that access.
    while (line.size() >= 2 && line[0] == '/' &&
           (upper_dos(line[1]) == 'L' || upper_dos(line[1]) == 'S')) {
        std::size_t end = line.find_first_of(" \t");
        line = trimmed(end == std::string_view::npos ? std::string_view() : line.substr(end));
    }
    if (line.empty()) {
        report(message::parameter_missing);
        return 1;
    }
    // The exit code of LH is that of the command it runs.
    return run_command_line(line, false, in.context);
}

int ctty_command(invocation&) {
    report(message::ctty_refused);
    return 1;
}

} // namespace tovik::interpreter
