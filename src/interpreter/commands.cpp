// The command table and the small internal commands: CD, drive change,
// ECHO, CLS, VER, SET, REM, EXIT.
#include "interpreter/commands.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "dos/codepage.h"
#include "host/dos_drives.h"
#include "host/version.h"
#include "interpreter/batch.h"
#include "interpreter/console.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"

// Holds the table that maps command names to handlers, the lookups into it, and the handlers for
// directories, text, environment and exit. A parsed line reaches a handler through find_command:
// the row found tells the caller which switches and how many parameters to let through before the
// handler sees the invocation. Handlers return an exit status, with 0 for success, and print or
// report through the console functions. State that outlives a command sits in the one session
// object, such as the echo setting and the exit request, or in the process environment that SET
// edits.
extern char** environ;

namespace tovik::interpreter {

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

namespace {

// Columns: name, handler, switch letters, fewest and most parameters, usage text, and whether the
// status becomes the errorlevel (false when left out). Null switch letters mean the handler parses
// the tail itself, and neither switches nor counts are checked; "" means that a switch other than
// "/?" is refused. Letters after "-" are those taken as "/-X": with "ABVY-Y", COPY accepts /-Y but
// not /-A. HELP lists rows in this order, so keep it alphabetical.
constexpr std::array command_table = {
    command_row{"ATTRIB", attrib_command, "S", {0, any_number}, message::usage_attrib, true},
    command_row{"BREAK", break_command, "", {0, 1}, message::usage_break},
    command_row{"CALL", call_command, nullptr, {0, any_number}, message::usage_call},
    command_row{"CD", cd_command, "", {0, 1}, message::usage_cd},
    command_row{"CHCP", chcp_command, "", {0, 1}, message::usage_chcp},
    command_row{"CHDIR", cd_command, "", {0, 1}, message::usage_cd},
    command_row{"CHOICE", choice_command, nullptr, {0, any_number}, message::usage_choice, true},
    command_row{"CLS", cls_command, "", {0, 0}, message::usage_cls},
    command_row{"COPY", copy_command, "ABVY-Y", {1, any_number}, message::usage_copy},
    command_row{"CTTY", ctty_command, "", {0, 1}, message::usage_ctty},
    command_row{"DATE", date_command, "", {0, 1}, message::usage_date},
    command_row{"DEL", del_command, "Q", {1, 1}, message::usage_del},
    command_row{"DELTREE", deltree_command, "Y", {1, any_number}, message::usage_deltree, true},
    command_row{"DIR", dir_command, "ABLOPSW-ABLOPSW", {0, 1}, message::usage_dir},
    command_row{"ECHO", echo_command, nullptr, {0, any_number}, message::usage_echo},
    command_row{"ERASE", del_command, "Q", {1, 1}, message::usage_del},
    command_row{"EXIT", exit_command, "", {0, 1}, message::usage_exit},
    command_row{"FIND", find_command, "VCNI", {1, any_number}, message::usage_find, true},
    command_row{"FOR", for_command, nullptr, {0, any_number}, message::usage_for},
    command_row{"GOTO", goto_command, nullptr, {0, any_number}, message::usage_goto},
    command_row{"HELP", help_command, "", {0, 1}, message::usage_help},
    command_row{"IF", if_command, nullptr, {0, any_number}, message::usage_if},
    command_row{"LH", loadhigh_command, nullptr, {0, any_number}, message::usage_loadhigh},
    command_row{"LOADHIGH", loadhigh_command, nullptr, {0, any_number}, message::usage_loadhigh},
    command_row{"MD", md_command, "", {1, 1}, message::usage_md},
    command_row{"MKDIR", md_command, "", {1, 1}, message::usage_md},
    command_row{"MORE", more_command, "", {0, 1}, message::usage_more},
    command_row{"MOVE", move_command, "Y-Y", {2, any_number}, message::usage_move, true},
    command_row{"PATH", path_command, nullptr, {0, any_number}, message::usage_path},
    command_row{"PAUSE", pause_command, "", {0, any_number}, message::usage_pause},
    command_row{"PROMPT", prompt_command, nullptr, {0, any_number}, message::usage_prompt},
    command_row{"RD", rd_command, "", {1, 1}, message::usage_rd},
    command_row{"REM", rem_command, nullptr, {0, any_number}, message::usage_rem},
    command_row{"REN", ren_command, "", {2, 2}, message::usage_ren},
    command_row{"RENAME", ren_command, "", {2, 2}, message::usage_ren},
    command_row{"RMDIR", rd_command, "", {1, 1}, message::usage_rd},
    command_row{"SET", set_command, nullptr, {0, any_number}, message::usage_set},
    command_row{"SHIFT", shift_command, "", {0, any_number}, message::usage_shift},
    command_row{"SORT", sort_command, "R+", {0, 1}, message::usage_sort, true},
    command_row{"TIME", time_command, "", {0, 1}, message::usage_time},
    command_row{"TREE", tree_command, "FA", {0, 1}, message::usage_tree, true},
    command_row{"TYPE", type_command, "", {1, 1}, message::usage_type},
    command_row{"VER", ver_command, "R", {0, 0}, message::usage_ver},
    command_row{"VERIFY", verify_command, "", {0, 1}, message::usage_verify},
    command_row{"VOL", vol_command, "", {0, 1}, message::usage_vol},
    command_row{"XCOPY", xcopy_command, "SEPY-Y", {1, 2}, message::usage_xcopy, true},
};

} // namespace

// The result points into the caller's text and lives no longer than it does. Text of nothing but
// spaces and tabs gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Shares its name with the handler in the FIND row; the parameter type tells the two apart. The
// returned pointer leads into the constant table, so it stays valid and must not be freed; null
// means the name is no internal command.
const command_row* find_command(std::string_view name) {
    for (const auto& row : command_table) {
        if (equal_ignoring_case(row.name, name)) {
            return &row;
        }
    }
    return nullptr;
}

std::vector<const command_row*> all_commands() {
    std::vector<const command_row*> rows;
    for (const auto& row : command_table) {
        rows.push_back(&row);
    }
    return rows;
}

// Removes each switch that starts with the letter, and the last one gives the value: "/O:N /OS"
// yields "S". One colon after the letter is dropped, so "/O:N" and "/ON" both yield "N". A bare
// "/O" yields an empty string, which differs from nullopt for a switch not given. The letter must
// be passed in upper case, as the typed side alone is converted.
std::optional<std::string> invocation::take_switch(char letter) {
    std::optional<std::string> value;
    for (auto it = switches.begin(); it != switches.end();) {
        if (!it->empty() && upper_dos((*it)[0]) == letter) {
            std::string rest = it->substr(1);
            if (!rest.empty() && rest[0] == ':') {
                rest.erase(0, 1);
            }
            value = rest;
            it = switches.erase(it);
        } else {
            ++it;
        }
    }
    return value;
}

// Created on the first call and shared by all callers, so a change made through the reference is
// seen by later commands.
session& interpreter_session() {
    static session state;
    return state;
}

// ---------------------------------------------------------------------------
// Directories and drives
// ---------------------------------------------------------------------------

int cd_command(invocation& in) {
    if (in.args.empty()) {
        put_line(host::current_dos_directory());
        return 0;
    }
    const std::string& target = in.args[0];
    if (!drive_is_known(target)) {
        report(message::invalid_drive);
        return 1;
    }
    // "D:" alone shows that drive's directory and changes nothing.
    if (target.size() == 2 && drive_letter_of(target) != 0) {
        put_line(host::drive_directory(drive_letter_of(target)));
        return 0;
    }
    if (!host::change_directory(target)) {
        auto host_path = host_path_of(target);
        // The change has failed already; this picks the message. A directory that exists inside
        // the drives must have been refused, anything else is reported as invalid.
        bool refused = host_path && kind_of_host(*host_path) == entry_kind::directory &&
                       host::lies_inside_drives(*host_path);
        report(refused ? message::access_denied : message::invalid_directory);
        return 1;
    }
    return 0;
}

// Run for a line that is just a drive, such as "C:". It bypasses the table, so the errorlevel
// stays as it was.
int change_drive(char letter) {
    if (!host::change_drive(letter)) {
        report(message::invalid_drive);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Texts and the environment
// ---------------------------------------------------------------------------

int echo_command(invocation& in) {
    std::string_view words = trimmed(in.tail);
    // An empty tail has to return here, because the substr(1) below needs at least one character.
    if (words.empty() && (in.tail.empty() || in.tail[0] == ' ' || in.tail[0] == '\t')) {
        put_message(interpreter_session().echo_on ? message::echo_is_on : message::echo_is_off);
        return 0;
    }
    // The whole text must match: "ECHO ON TIME" is printed, not taken as a setting.
    if (equal_ignoring_case(words, "ON") || equal_ignoring_case(words, "OFF")) {
        interpreter_session().echo_on = equal_ignoring_case(words, "ON");
        return 0;
    }
    // The character right after ECHO only parts it from the text; "ECHO."
    // is thereby an empty line.
    put_line(std::string_view(in.tail).substr(1));
    return 0;
}

int cls_command(invocation&) {
    // The cursor goes home first, since the second sequence erases from the cursor to the end of
    // the screen.
    put_control("\x1b[H\x1b[J");
    interpreter_session().screen_cleared = true;
    return 0;
}

// As DOS 6.22: a blank line, the version, and with /R the revision and
// where DOS is loaded.
int ver_command(invocation& in) {
    bool revision = in.take_switch('R').has_value();
    put_line("");
    put_message(message::version, version_text);
    if (revision) {
        put_message(message::version_revision);
    }
    return 0;
}

// SET alone lists the environment, COMSPEC as DOS shows it; SET NAME
// without "=" is a syntax error, as on DOS 6.22.
int set_command(invocation& in) {
    std::string_view text = trimmed(in.tail);
    // The first "=" divides name from value, so "SET A=B=C" gives A the value "B=C".
    std::size_t equals = text.find('=');
    if (text.empty()) {
        // Listed here when the environment lacks it; otherwise the loop below replaces the entry's
        // value, so COMSPEC is shown either way.
        if (std::getenv("COMSPEC") == nullptr) {
            put_line("COMSPEC=" + comspec().dos_path);
        }
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string dos_entry = host::utf8_to_cp437(*entry);
            if (dos_entry.rfind("COMSPEC=", 0) == 0) {
                dos_entry = "COMSPEC=" + comspec().dos_path;
            } else if (dos_entry.rfind("PATH=", 0) == 0) {
                dos_entry = "PATH=" + dos_search_path();
            }
            put_line(dos_entry);
        }
        return 0;
    }
    if (equals == std::string_view::npos) {
        report(message::syntax_error);
        return 1;
    }
    // Upper-casing works on code page 437 text and so comes before the conversion to UTF-8, the
    // form the environment holds. Blanks around the name are dropped, but those after "=" stay:
    // "SET A = B" sets A to " B".
    std::string name = host::cp437_to_utf8(upper_dos(trimmed(text.substr(0, equals))));
    std::string value = host::cp437_to_utf8(text.substr(equals + 1));
    if (name.empty()) {
        report(message::syntax_error);
        return 1;
    }
    // Checked before anything is changed, for PATH too, so a refusal leaves the old value in
    // place.
    if (!environment_has_room(name, value)) {
        report(message::out_of_environment);
        return 1;
    }
    // The search path gets the unconverted code page text, and its status becomes that of SET.
    if (name == "PATH") {
        return set_search_path(trimmed(text.substr(equals + 1)), false);
    }
    // "SET NAME=" removes the variable instead of storing an empty one.
    int result = value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    if (result != 0) {
        report(message::syntax_error);
        return 1;
    }
    return 0;
}

int help_command(invocation& in) {
    if (!in.args.empty()) {
        const command_row* row = find_command(in.args[0]);
        if (row == nullptr) {
            report(message::no_help);
            return 1;
        }
        put_message(row->usage);
        return 0;
    }
    put_message(message::help_heading);
    put_line("");
    for (const command_row* row : all_commands()) {
        std::string summary = message_text(row->usage);
        std::string name(row->name);
        // Pads to nine columns, with at least one space after a longer name. The summary is the
        // usage text up to its first carriage return, or all of it if there is none.
        name.resize(std::max<std::size_t>(name.size() + 1, 9), ' ');
        put_line(name + summary.substr(0, summary.find('\r')));
    }
    return 0;
}

// A line starting with REM mostly ends in run_command_line_with. This is reached when REM comes
// later, as after a pipe; the row also supplies the text for "REM /?".
int rem_command(invocation&) {
    return 0;
}

int exit_command(invocation& in) {
    session& state = interpreter_session();
    // Just a request: run_pipeline sees it after this stage and starts no further one.
    state.exit_requested = true;
    state.exit_status = 0;
    if (!in.args.empty()) {
        char* end = nullptr;
        long status = std::strtol(in.args[0].c_str(), &end, 10);
        // The whole argument must be a decimal number, else the status stays 0, as for "12x". The
        // low byte is kept: 300 becomes 44 and -1 becomes 255.
        if (end != in.args[0].c_str() && *end == '\0') {
            state.exit_status = static_cast<int>(status & 0xFF);
        }
    }
    return state.exit_status;
}

} // namespace tovik::interpreter
