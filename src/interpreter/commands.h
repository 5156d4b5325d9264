// The internal commands: one function each, found through one table from
// command name to function.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/parse.h"

namespace tovik::interpreter {

// One internal command as it is to be run. Switches ("/B", "/OGN") are
// taken off the words before the function sees them; each function takes
// the ones it knows by letter, and the table says which letters a command
// knows, so that an unknown switch is reported in one place.
struct invocation {
    std::string name;                  // as typed
    std::string tail;                  // the text after the name, as typed
    std::vector<std::string> args;     // the words that are not switches
    std::vector<std::string> switches; // each switch without its "/": "OGN", "A-D"
    std::vector<bool> quoted;          // for each of args: whether it was quoted
    line_context context;              // what the command's line runs inside of

    // The text after the switch letter (a ":" after it dropped), when the
    // switch was given; the switch is then taken off.
    std::optional<std::string> take_switch(char letter);
};

// A command's text without the blanks at its ends.
std::string_view trimmed(std::string_view text);

using command_function = int (*)(invocation&);

// How many parameters (the words that are not switches) a command takes.
// Given more, it says "Too many parameters" with the first one too many,
// given fewer "Required parameter missing", and does nothing: a browser
// line typed over a row gets the row's entry put at its end, and a command
// that took every word would act on that entry too.
struct parameter_count {
    int fewest;
    int most; // any_number: the command counts them itself
};
inline constexpr int any_number = -1;

struct command_row {
    std::string_view name;
    command_function run;
    // The switch letters the command knows, then after a "-" those it also
    // takes turned off ("/-Y"); nullptr when it takes its tail as it is
    // (ECHO, SET) and no switch is taken off.
    const char* switch_letters;
    parameter_count parameters;
    // What "/?" after the command shows; its first line is the command's
    // line in HELP.
    message usage;
    // One of DOS's utilities, a program on DOS: its status becomes the
    // ERRORLEVEL, as a program's does.
    bool program = false;
};

// Every row of the table, in the order HELP lists them.
std::vector<const command_row*> all_commands();

// The row of an internal command, names compared without regard to case.
const command_row* find_command(std::string_view name);

// The state of this interpreter that outlives one command.
struct session {
    bool echo_on = true;
    bool exit_requested = false;
    int exit_status = 0;
    // The status of the last program run, as IF ERRORLEVEL tests it;
    // internal commands leave it alone.
    int errorlevel = 0;
    // Set when a program ended by Ctrl-C: the interpreter ignores the key
    // while a program runs, and a batch must still ask whether to go on.
    bool program_broken = false;
    // Set by a question that met the end of input in a batch: no key will
    // ever come, so every batch ends without asking whether to go on.
    bool keyboard_ended = false;
    // Set by CLS: the prompt then starts at the top of the screen.
    bool screen_cleared = false;
    // BREAK and VERIFY: shown and set, with nothing here to change.
    bool break_checking = false;
    bool verifying = false;
};
session& interpreter_session();

int cd_command(invocation& in);
int dir_command(invocation& in);
int type_command(invocation& in);
int more_command(invocation& in);
int del_command(invocation& in);
int copy_command(invocation& in);
int ren_command(invocation& in);
int md_command(invocation& in);
int rd_command(invocation& in);
int echo_command(invocation& in);
int cls_command(invocation& in);
int ver_command(invocation& in);
int set_command(invocation& in);
int rem_command(invocation& in);
int exit_command(invocation& in);
int path_command(invocation& in);
int prompt_command(invocation& in);
int help_command(invocation& in);
int date_command(invocation& in);
int time_command(invocation& in);
int vol_command(invocation& in);
int break_command(invocation& in);
int verify_command(invocation& in);
int chcp_command(invocation& in);
int loadhigh_command(invocation& in);
int ctty_command(invocation& in);
int find_command(invocation& in);
int sort_command(invocation& in);
int xcopy_command(invocation& in);
int move_command(invocation& in);
int attrib_command(invocation& in);
int deltree_command(invocation& in);
int tree_command(invocation& in);
int choice_command(invocation& in);

// The serial number VOL shows for a drive, "XXXX-XXXX".
std::optional<std::string> volume_serial(char drive);

// The prompt as PROMPT set it (its $ codes worked out), "$P$G" by default.
std::string prompt_text();

// The line with each %NAME% replaced by the value of that environment
// variable (nothing when it is not set) and each %% by one %. What a value
// holds is never looked at again.
std::string expand_variables(std::string_view line);

// COMSPEC as DOS shows it: a DOS path. The host's COMSPEC, a host path
// that the browser and the programs started from here read, stays as it
// is; this interpreter shows its DOS path, or C:\COMMAND.COM when it lies
// outside every drive (or COMSPEC is not set), and runs itself by that name.
struct comspec_value {
    std::string dos_path;
    bool names_this_interpreter = false;
};
comspec_value comspec();

// The search path as DOS shows it: the text PATH was given, or the host's
// PATH as DOS paths joined by ";".
std::string dos_search_path();
// Sets the search path from DOS text (PATH's, in upper case, or SET
// PATH='s as typed); the host's PATH gets the host directories.
int set_search_path(std::string_view text, bool upper_case);

// The environment's space, as DOS gives a batch file: a SET that would
// grow it past this is refused with "Out of environment space".
constexpr std::size_t environment_space = 32 * 1024;
// Whether `name` may take `value` ("" removes it) within that space.
bool environment_has_room(const std::string& name, const std::string& value);

// "X:": makes drive X current.
int change_drive(char letter);

} // namespace tovik::interpreter
