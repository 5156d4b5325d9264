#include "interpreter/console.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "dos/codepage.h"
#include "host/system.h"
#include "host/terminal.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

namespace {

struct message_row {
    message id;
    const char* text;
};

constexpr std::array message_table = {
    message_row{message::bad_command, "Bad command or file name"},
    message_row{message::file_not_found, "File not found"},
    message_row{message::invalid_directory, "Invalid directory"},
    message_row{message::invalid_drive, "Invalid drive specification"},
    message_row{message::path_not_found, "Path not found"},
    message_row{message::access_denied, "Access denied"},
    message_row{message::parameter_missing, "Required parameter missing"},
    message_row{message::invalid_switch, "Invalid switch - %1"},
    message_row{message::invalid_parameter, "Invalid parameter - %1"},
    message_row{message::too_many_parameters, "Too many parameters - %1"},
    message_row{message::syntax_error, "Syntax error"},
    message_row{message::cannot_remove_directory,
                "Invalid path, not directory, or directory not empty"},
    message_row{message::remove_current_directory, "Attempt to remove current directory"},
    message_row{message::cannot_make_directory, "Unable to create directory"},
    message_row{message::duplicate_name, "Duplicate file name or file not found"},
    message_row{message::copied_onto_itself, "File cannot be copied onto itself"},
    message_row{message::files_copied, "%1 file(s) copied"},
    message_row{message::insufficient_space, "Insufficient disk space"},
    message_row{message::write_fault, "Write fault error writing drive %1"},
    message_row{message::echo_is_on, "ECHO is on"},
    message_row{message::echo_is_off, "ECHO is off"},
    message_row{message::version, "tovik DOS Version %1"},
    message_row{message::no_label, " Volume in drive %1 has no label"},
    message_row{message::directory_of, " Directory of %1"},
    message_row{message::file_totals, "%1 file(s) %2 bytes"},
    message_row{message::total_files_listed, "Total files listed:"},
    message_row{message::more_prompt, "-- More --"},
    message_row{message::delete_all_warning, "All files in directory will be deleted!"},
    message_row{message::are_you_sure, "Are you sure (Y/N)?"},
    message_row{message::overwrite_question, "Overwrite %1 (Yes/No/All)?"},
    message_row{message::out_of_environment, "Out of environment space"},
    message_row{message::no_path, "No Path"},
    message_row{message::help_heading,
                "For more information on a command, type HELP and its name."},
    message_row{message::no_help, "This command is not supported by the help utility."},
    message_row{message::usage_command,
                "Starts a new DOS command interpreter.\r\n"
                "\r\n"
                "COMMAND [/C line | /K line]\r\n"
                "\r\n"
                "  /C line  Runs the command line, then ends.\r\n"
                "  /K line  Runs the command line, then goes on at the prompt.\r\n"
                "\r\n"
                "Without a switch COMMAND reads command lines at the prompt until EXIT."},
    message_row{message::usage_cd,
                "Displays the name of the current directory or changes it.\r\n"
                "\r\n"
                "CD [drive:][path]\r\n"
                "CD[..]\r\n"
                "CHDIR [drive:][path]\r\n"
                "\r\n"
                "  ..  Changes to the parent directory.\r\n"
                "\r\n"
                "CD drive: displays the current directory of that drive; CD alone, the\r\n"
                "current drive and directory."},
    message_row{message::usage_dir,
                "Displays the files and subdirectories of a directory.\r\n"
                "\r\n"
                "DIR [drive:][path][pattern] [/P] [/W] [/A[[:]attributes]] [/O[[:]order]]\r\n"
                "    [/S] [/B] [/L]\r\n"
                "\r\n"
                "  /P  Pauses after each screenful.\r\n"
                "  /W  Lists the names across the screen.\r\n"
                "  /A  Lists the entries with these attributes:\r\n"
                "      D  directories   H  hidden   S  system   R  read-only\r\n"
                "      A  archive       -  not\r\n"
                "  /O  Lists the entries in this order:\r\n"
                "      N  by name       E  by extension   S  by size   D  by date\r\n"
                "      G  directories first               -  reversed\r\n"
                "  /S  Lists the entries of every subdirectory too.\r\n"
                "  /B  Lists bare names, without heading or summary.\r\n"
                "  /L  Lists names in lower case."},
    message_row{message::usage_type, "Displays the contents of text files.\r\n"
                                     "\r\n"
                                     "TYPE [drive:][path]filename"},
    message_row{message::usage_more, "Displays output one screen at a time.\r\n"
                                     "\r\n"
                                     "MORE [drive:][path]filename\r\n"
                                     "MORE < [drive:][path]filename\r\n"
                                     "command | MORE"},
    message_row{message::usage_del, "Deletes files.\r\n"
                                    "\r\n"
                                    "DEL [drive:][path]filename [/Q]\r\n"
                                    "ERASE [drive:][path]filename [/Q]\r\n"
                                    "\r\n"
                                    "  /Q  Deletes all files of a directory without asking first."},
    message_row{message::usage_copy,
                "Copies files, or joins them into one.\r\n"
                "\r\n"
                "COPY [/A | /B] source [/A | /B] [+ source [/A | /B] [+ ...]]\r\n"
                "     [destination [/A | /B]] [/V] [/Y | /-Y]\r\n"
                "\r\n"
                "  /A  Text: a source ends at its first Ctrl-Z, and joined files end with one.\r\n"
                "  /B  Binary: every byte is copied.\r\n"
                "  /V  Accepted as DOS takes it; nothing more is done.\r\n"
                "  /Y  Replaces existing files without asking.\r\n"
                "  /-Y Asks before replacing an existing file.\r\n"
                "\r\n"
                "Give several sources joined with + to join them into one file; without a\r\n"
                "destination they are added to the first. CON as the source reads the\r\n"
                "keyboard until Ctrl-Z."},
    message_row{message::usage_ren, "Renames files and directories.\r\n"
                                    "\r\n"
                                    "REN [drive:][path]filename newname\r\n"
                                    "RENAME [drive:][path]filename newname"},
    message_row{message::usage_md, "Makes a directory.\r\n"
                                   "\r\n"
                                   "MD [drive:]path\r\n"
                                   "MKDIR [drive:]path"},
    message_row{message::usage_rd, "Removes an empty directory.\r\n"
                                   "\r\n"
                                   "RD [drive:]path\r\n"
                                   "RMDIR [drive:]path"},
    message_row{message::usage_echo,
                "Displays a message, or turns the echo of commands on or off.\r\n"
                "\r\n"
                "ECHO [ON | OFF]\r\n"
                "ECHO [message]\r\n"
                "\r\n"
                "ECHO alone displays whether echo is on."},
    message_row{message::usage_cls, "Clears the screen.\r\n"
                                    "\r\n"
                                    "CLS"},
    message_row{message::usage_ver, "Displays the DOS version.\r\n"
                                    "\r\n"
                                    "VER [/R]\r\n"
                                    "\r\n"
                                    "  /R  Displays the revision too."},
    message_row{message::usage_set, "Displays, sets or removes environment variables.\r\n"
                                    "\r\n"
                                    "SET [variable=[string]]\r\n"
                                    "\r\n"
                                    "  variable  The name of the variable.\r\n"
                                    "  string    Its new value; nothing removes the variable.\r\n"
                                    "\r\n"
                                    "SET alone displays every variable."},
    message_row{message::usage_rem, "Marks a remark: the rest of the line does nothing.\r\n"
                                    "\r\n"
                                    "REM [remark]"},
    message_row{message::usage_exit, "Ends the command interpreter.\r\n"
                                     "\r\n"
                                     "EXIT [status]"},
    message_row{message::usage_path, "Displays or sets the search path for programs.\r\n"
                                     "\r\n"
                                     "PATH [[drive:]path[;...]]\r\n"
                                     "PATH ;\r\n"
                                     "\r\n"
                                     "PATH ; clears the search path; PATH alone displays it."},
    message_row{message::usage_prompt,
                "Changes the command prompt.\r\n"
                "\r\n"
                "PROMPT [text]\r\n"
                "\r\n"
                "  text  Characters, and these codes:\r\n"
                "        $P  current drive and directory   $G  >   $L  <   $B  |\r\n"
                "        $N  current drive                 $Q  =   $$  $\r\n"
                "        $D  current date    $T  current time    $V  DOS version\r\n"
                "        $_  new line        $E  escape (code 27)   $H  backspace\r\n"
                "\r\n"
                "PROMPT alone sets the usual prompt, $P$G."},
    message_row{message::usage_help, "Lists the commands, or shows how to use one.\r\n"
                                     "\r\n"
                                     "HELP [command]"},
    message_row{message::batch_missing, "Batch file missing"},
    message_row{message::batch_too_deep, "Batch files called too deeply"},
    message_row{message::label_not_found, "Label not found"},
    message_row{message::terminate_batch, "Terminate batch job (Y/N)?"},
    message_row{message::press_any_key, "Press any key to continue . . ."},
    message_row{message::for_nested, "FOR cannot be nested"},
    message_row{message::usage_call,
                "Calls one batch program from another.\r\n"
                "\r\n"
                "CALL [drive:][path]filename [batch-parameters]\r\n"
                "\r\n"
                "The called batch runs to its end, then the caller goes on.\r\n"
                "A batch named without CALL ends the one that names it."},
    message_row{message::usage_for,
                "Runs a command for each file in a set of files.\r\n"
                "\r\n"
                "FOR %variable IN (set) DO command [command-parameters]\r\n"
                "\r\n"
                "  %variable  A replaceable parameter: one character after the %.\r\n"
                "  (set)      Files and words; a pattern stands for the files it matches.\r\n"
                "  command    The command to run for each; %variable stands for the name.\r\n"
                "\r\n"
                "In a batch program write %%variable instead of %variable."},
    message_row{message::usage_goto, "Goes on at a labelled line of a batch program.\r\n"
                                     "\r\n"
                                     "GOTO label\r\n"
                                     "\r\n"
                                     "The label is a line of its own, \":label\", found without\r\n"
                                     "regard to case."},
    message_row{message::usage_if,
                "Runs a command in a batch program when a condition holds.\r\n"
                "\r\n"
                "IF [NOT] ERRORLEVEL number command\r\n"
                "IF [NOT] string1==string2 command\r\n"
                "IF [NOT] EXIST filename command\r\n"
                "\r\n"
                "  NOT                Runs the command when the condition does not hold.\r\n"
                "  ERRORLEVEL number  Holds when the last program ended with that status\r\n"
                "                     or a greater one.\r\n"
                "  string1==string2   Holds when the texts are the same, case included.\r\n"
                "  EXIST filename     Holds when the file exists; dir\\NUL tells a directory."},
    message_row{message::usage_shift, "Shifts the parameters of a batch program by one.\r\n"
                                      "\r\n"
                                      "SHIFT\r\n"
                                      "\r\n"
                                      "%1 becomes %0, %2 becomes %1, and so on."},
    message_row{message::usage_pause, "Waits for a key, saying so.\r\n"
                                      "\r\n"
                                      "PAUSE"},
    message_row{message::current_date, "Current date is %1"},
    message_row{message::enter_date, "Enter new date (mm-dd-yy):"},
    message_row{message::invalid_date, "Invalid date"},
    message_row{message::date_not_set,
                "The date is the host's and is not set from DOS: it stays as it is"},
    message_row{message::current_time, "Current time is %1"},
    message_row{message::enter_time, "Enter new time:"},
    message_row{message::invalid_time, "Invalid time"},
    message_row{message::time_not_set,
                "The time is the host's and is not set from DOS: it stays as it is"},
    message_row{message::serial_number, " Volume Serial Number is %1"},
    message_row{message::break_is, "BREAK is %1"},
    message_row{message::verify_is, "VERIFY is %1"},
    message_row{message::must_specify_on_off, "Must specify ON or OFF"},
    message_row{message::active_code_page, "Active code page: %1"},
    message_row{message::code_page_refused,
                "Code page %1 is not available: text here is code page 437"},
    message_row{message::ctty_refused,
                "CTTY is not available: the console stays the terminal the interpreter runs on"},
    message_row{message::usage_date,
                "Displays the date, and asks for a new one.\r\n"
                "\r\n"
                "DATE [date]\r\n"
                "\r\n"
                "Return keeps the date. The date is the host's clock, which DOS\r\n"
                "does not set: a new date is refused."},
    message_row{message::usage_time,
                "Displays the time, and asks for a new one.\r\n"
                "\r\n"
                "TIME [time]\r\n"
                "\r\n"
                "Return keeps the time. The time is the host's clock, which DOS\r\n"
                "does not set: a new time is refused."},
    message_row{message::usage_vol, "Displays the volume label and serial number of a drive.\r\n"
                                    "\r\n"
                                    "VOL [drive:]"},
    message_row{message::usage_break, "Displays or sets extended Ctrl-C checking.\r\n"
                                      "\r\n"
                                      "BREAK [ON | OFF]\r\n"
                                      "\r\n"
                                      "Ctrl-C is seen at once here either way."},
    message_row{message::usage_verify,
                "Displays or sets whether writes to disk are verified.\r\n"
                "\r\n"
                "VERIFY [ON | OFF]\r\n"
                "\r\n"
                "The setting is kept and shown; the host's disks check their writes."},
    message_row{message::usage_chcp, "Displays the active code page.\r\n"
                                     "\r\n"
                                     "CHCP [nnn]\r\n"
                                     "\r\n"
                                     "Text here is code page 437; no other page can be chosen."},
    message_row{message::usage_loadhigh, "Runs a program; upper memory means nothing here.\r\n"
                                         "\r\n"
                                         "LOADHIGH [/L:region[,size]] [/S] program [parameters]\r\n"
                                         "LH [/L:region[,size]] [/S] program [parameters]"},
    message_row{message::usage_ctty, "Changes the console device: refused here.\r\n"
                                     "\r\n"
                                     "CTTY device"},
    message_row{message::file_not_found_named, "File not found - %1"},
    message_row{message::own_output, "%1 is the command's own output: not read"},
    message_row{message::own_input, "The input is the command's own output: not read"},
    message_row{message::find_format, "FIND: Parameter format not correct"},
    message_row{message::invalid_path, "Invalid path"},
    message_row{message::tree_heading, "Directory PATH listing"},
    message_row{message::no_subdirectories, "No subdirectories exist"},
    message_row{message::access_denied_named, "Access denied - %1"},
    message_row{message::attrib_hidden_refused,
                "Hidden here means a name that starts with a dot: H is not set or cleared"},
    message_row{message::attrib_system_refused,
                "There are no system files here: S is not set or cleared"},
    message_row{message::attrib_archive_refused,
                "Every file here keeps the archive attribute: A is not set or cleared"},
    message_row{message::deltree_root, "The root directory of a drive is not deleted"},
    message_row{message::deltree_directory_question,
                "Delete directory \"%1\" and all its subdirectories? [yn]"},
    message_row{message::deltree_file_question, "Delete file \"%1\"? [yn]"},
    message_row{message::deltree_deleting, "Deleting %1..."},
    message_row{message::file_or_directory,
                "Does %1 specify a file name or directory name on the target (F = file, D = "
                "directory)?"},
    message_row{message::several_into_one, "Cannot copy or move several files into one file"},
    message_row{message::xcopy_copied, "%1 File(s) copied"},
    message_row{message::cyclic_copy, "Cannot perform a cyclic copy"},
    message_row{message::cannot_move_directory,
                "Cannot move %1: a directory is only renamed, in its own directory"},
    message_row{message::usage_find,
                "Searches for a text in files or in its input.\r\n"
                "\r\n"
                "FIND [/V] [/C] [/N] [/I] \"string\" [[drive:][path]filename [...]]\r\n"
                "\r\n"
                "  /V        Displays the lines that do not hold the text.\r\n"
                "  /C        Displays only the number of lines that hold it.\r\n"
                "  /N        Displays each line's number before it.\r\n"
                "  /I        Ignores the case of letters.\r\n"
                "  \"string\"  The text to find, in quotes.\r\n"
                "\r\n"
                "Without a file FIND reads its input (command | FIND \"text\")."},
    message_row{message::usage_sort, "Sorts its input and writes it out.\r\n"
                                     "\r\n"
                                     "SORT [/R] [/+n] [[drive:][path]filename]\r\n"
                                     "\r\n"
                                     "  /R  Reverses the order.\r\n"
                                     "  /+n Sorts by the text from column n on.\r\n"
                                     "\r\n"
                                     "Letters are sorted without regard to case."},
    message_row{message::usage_xcopy,
                "Copies files and directory trees.\r\n"
                "\r\n"
                "XCOPY source [destination] [/S [/E]] [/P] [/Y | /-Y]\r\n"
                "\r\n"
                "  source       The files to copy: a file, a pattern or a directory.\r\n"
                "  destination  Where they go; the current directory if left out.\r\n"
                "  /S  Copies the subdirectories that hold files, too.\r\n"
                "  /E  With /S: copies empty subdirectories too.\r\n"
                "  /P  Asks before each file.\r\n"
                "  /Y  Replaces existing files without asking.\r\n"
                "  /-Y Asks before replacing an existing file."},
    message_row{message::usage_move,
                "Moves files, and renames directories.\r\n"
                "\r\n"
                "MOVE [/Y | /-Y] [drive:][path]filename[,...] destination\r\n"
                "\r\n"
                "  destination  A directory to move the files into, or a new name for\r\n"
                "               one file or directory.\r\n"
                "  /Y  Replaces existing files without asking.\r\n"
                "  /-Y Asks before replacing an existing file."},
    message_row{message::usage_attrib,
                "Displays or changes file attributes.\r\n"
                "\r\n"
                "ATTRIB [+R | -R] [[drive:][path]filename] [/S]\r\n"
                "\r\n"
                "  +R  Sets the read-only attribute: takes the write permissions away.\r\n"
                "  -R  Clears it: gives the owner write permission.\r\n"
                "  /S  Works on the matching files of every subdirectory too.\r\n"
                "\r\n"
                "Shown: A a file, H a name that starts with a dot, R read-only. H, S and A\r\n"
                "are not set or cleared here."},
    message_row{message::usage_deltree,
                "Deletes a directory with all its files and subdirectories.\r\n"
                "\r\n"
                "DELTREE [/Y] [drive:]path [[drive:]path [...]]\r\n"
                "\r\n"
                "  /Y  Deletes without asking first.\r\n"
                "\r\n"
                "The root directory of a drive, and the directory you are in, are not\r\n"
                "deleted."},
    message_row{message::usage_tree, "Draws the directories of a drive or path.\r\n"
                                     "\r\n"
                                     "TREE [drive:][path] [/F] [/A]\r\n"
                                     "\r\n"
                                     "  /F  Lists the files of each directory too.\r\n"
                                     "  /A  Draws with ASCII characters instead of lines."},
    message_row{message::choice_keys_syntax,
                "CHOICE: invalid choice switch syntax. Expected form: /C[:]choices"},
    message_row{message::choice_timeout_syntax,
                "CHOICE: invalid time-out switch syntax. Expected form /T[:]c,nn"},
    message_row{message::choice_default_not_listed,
                "CHOICE: Timeout default not in specified (or default) choices."},
    message_row{message::choice_one_text,
                "CHOICE: only one prompt string allowed. Expected Form:\r\n"
                "CHOICE [/C[:]choices] [/N] [/S] [/T[:]c,nn] [text]"},
    message_row{message::usage_choice,
                "Waits for the user to choose one of a set of choices.\r\n"
                "\r\n"
                "CHOICE [/C[:]choices] [/N] [/S] [/T[:]c,nn] [text]\r\n"
                "\r\n"
                "/C[:]choices Specifies allowable keys. Default is YN\r\n"
                "/N           Do not display choices and ? at end of prompt string.\r\n"
                "/S           Treat choice keys as case sensitive.\r\n"
                "/T[:]c,nn    Default choice to c after nn seconds\r\n"
                "text         Prompt string to display\r\n"
                "\r\n"
                "ERRORLEVEL is set to offset of key user presses in choices."},
    message_row{message::bytes_free, "%1 bytes free"},
    message_row{message::dir_continuing, "(continuing %1)"},
    message_row{message::version_revision, "Revision A\r\nDOS is in low memory"},
};

} // namespace

std::string message_text(message m, std::string_view first, std::string_view second) {
    std::string_view pattern;
    for (const auto& row : message_table) {
        if (row.id == m) {
            pattern = row.text;
        }
    }
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() &&
            (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
            text += pattern[i + 1] == '1' ? first : second;
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

// ---------------------------------------------------------------------------
// Low level terminal handling
// ---------------------------------------------------------------------------

namespace {

// Ctrl-C ends a write that it cuts short, but what is written after it
// (its "^C" echo above all) still goes out.
bool write_until_break(int fd, std::string_view data) {
    return host::write_all(fd, data, break_requested, host::stop_check::after_interruption);
}

// Shows `prompt` and waits for one key on a terminal, in non-canonical mode
// for that key only. The prompt goes out once the terminal no longer echoes:
// a key pressed the moment it shows (Ctrl-C above all) is not echoed by the
// terminal as well. False at Ctrl-C or when no key can be read.
bool one_key_from(int fd, std::string_view prompt) {
    bool pressed = false;
    {
        scoped_terminal_mode one_key(fd, [](termios& mode) {
            mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            mode.c_cc[VMIN] = 1;
            mode.c_cc[VTIME] = 0;
            // Ctrl-Z would stop us with the terminal left in this mode.
            mode.c_cc[VSUSP] = _POSIX_VDISABLE;
        });
        if (!write_until_break(STDOUT_FILENO, prompt) || !one_key.changed()) {
            return false;
        }
        char key = 0;
        pressed = read_input_byte(fd, key) == input_byte::got;
    }
    return pressed && !break_requested();
}

// The same on the controlling terminal, whatever standard input is.
bool wait_for_key(std::string_view prompt) {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        write_until_break(STDOUT_FILENO, prompt);
        return false;
    }
    bool pressed = one_key_from(fd, prompt);
    ::close(fd);
    return pressed;
}

// Whether the terminal showed the last Ctrl-C as "^C" itself: it echoes
// control keys so in line mode with echo on.
bool terminal_showed_break() {
    if (break_came_unechoed()) {
        return false;
    }
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0 && tcgetattr(STDOUT_FILENO, &mode) != 0) {
        return false;
    }
    const tcflag_t shown = ISIG | ECHO | ECHOCTL;
    return (mode.c_lflag & shown) == shown;
}

// show_break() without flushing what stands before: the pager calls it
// while it writes.
void write_break_line() {
    if (!take_break_display()) {
        return;
    }
    const bool caret = isatty(STDOUT_FILENO) != 0 && !terminal_showed_break();
    write_until_break(STDOUT_FILENO, caret ? "^C\r\n" : "\r\n");
}

winsize window_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row < 2) {
        size.ws_row = 24;
    }
    if (size.ws_col < 1) {
        size.ws_col = 80;
    }
    return size;
}

} // namespace

// ---------------------------------------------------------------------------
// Paging engine: counts screen lines as the terminal shows them (a long line
// wraps) and waits for a key before the screen would scroll its first line
// away.
// ---------------------------------------------------------------------------

namespace {

struct pager {
    bool on = false;
    bool utf8 = false;
    int rows = 24;
    int columns = 80;
    int line = 0;
    int column = 0;
    message prompt = message::more_prompt;
    std::string continued; // the line below a prompt that stays, as written

    bool pause() {
        bool go_on = wait_for_key(message_text(prompt));
        if (go_on && prompt != message::more_prompt) {
            // The prompt, a blank line and the continuation line now stand
            // at the top of the next screenful.
            write_until_break(STDOUT_FILENO, "\r\n\r\n" + continued + "\r\n");
            line = 3;
            column = 0;
            return true;
        }
        // Take the prompt off again so that the text flows on in its place;
        // at Ctrl-C it stays, followed by "^C" as DOS shows it.
        if (go_on) {
            write_until_break(STDOUT_FILENO, "\r\x1b[K");
        } else if (break_requested()) {
            write_break_line();
        } else {
            write_until_break(STDOUT_FILENO, "\r\n");
        }
        line = 0;
        column = 0;
        return go_on;
    }

    bool write(std::string_view data) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            auto c = static_cast<unsigned char>(data[i]);
            if (c == '\n') {
                column = 0;
                if (++line >= rows - 1) {
                    if (!write_until_break(STDOUT_FILENO, data.substr(start, i + 1 - start))) {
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
                        if (!write_until_break(STDOUT_FILENO, data.substr(start, i - start))) {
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
        return write_until_break(STDOUT_FILENO, data.substr(start));
    }
};

struct output_stream {
    int fd;
    bool terminal = false; // its text is then in the terminal's character set
    bool failed = false;
    int failure = 0; // errno of the write that failed
    std::string buffer;
    // Since open_output(): bytes that went out, and those up to and with
    // the last line end among them.
    long long written = 0;
    long long through_line_end = 0;
};

// Writes to a stream, counting what went out so that a failed write can be
// cut back to a whole line.
// On a terminal Ctrl-C stops the write at once, even after part of it
// went out, and what a command would write after it never goes out: more
// text would scroll the terminal's "^C" off the screen. A file or a pipe
// still gets what was written before the Ctrl-C.
bool write_counted(output_stream& stream, std::string_view data) {
    std::size_t count = 0;
    const auto when = stream.terminal ? host::stop_check::before_each_write
                                      : host::stop_check::after_interruption;
    const bool whole = host::write_all(stream.fd, data, break_requested, when, &count);
    std::string_view sent = data.substr(0, count);
    if (std::size_t end = sent.rfind('\n'); end != std::string_view::npos) {
        stream.through_line_end = stream.written + static_cast<long long>(end) + 1;
    }
    stream.written += static_cast<long long>(count);
    return whole;
}

constexpr std::size_t flush_size = 64 * 1024;

output_stream standard_output{STDOUT_FILENO, false, false, 0, {}, 0, 0};
output_stream error_output{STDERR_FILENO, false, false, 0, {}, 0, 0};
pager screen_pager;

// The terminal's character set, learnt from the locale once something goes
// to a terminal: a command whose output is redirected never loads it.
bool utf8_terminal() {
    static const bool utf8 = [] {
        host::terminal_use_locale();
        return host::terminal_is_utf8();
    }();
    return utf8;
}

void flush(output_stream& stream) {
    if (stream.buffer.empty()) {
        return;
    }
    if (!stream.failed) {
        bool written = &stream == &standard_output && screen_pager.on
                           ? screen_pager.write(stream.buffer)
                           : write_counted(stream, stream.buffer);
        if (!written) {
            // Ctrl-C, at the pager or in a write, stops the output; it is
            // no failure of the disk or device written to.
            stream.failed = true;
            stream.failure = break_requested() ? 0 : errno;
        }
    }
    stream.buffer.clear();
}

// Every byte bound for a stream passes here. A terminal gets code page 437
// in its own character set, as the browser's page does, so that no byte of a
// name or a text can be a control sequence there (0x9B is ESC [ on an 8-bit
// terminal); a file or a pipe gets code page 437 as DOS writes it.
void append_text(output_stream& stream, std::string_view dos_text) {
    if (stream.terminal) {
        utf8_terminal();
        stream.buffer += host::terminal_console_text(dos_text);
    } else {
        stream.buffer += dos_text;
    }
    // A terminal shows each line as it is written, as DOS's console does:
    // "Deleting tree..." must stand before the work, not after it.
    if (stream.buffer.size() >= flush_size ||
        (stream.terminal && dos_text.find('\n') != std::string_view::npos)) {
        flush(stream);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Output function
// ---------------------------------------------------------------------------

void open_output(bool streams_replaced) {
    flush_output();
    for (output_stream* stream : {&standard_output, &error_output}) {
        if (streams_replaced) {
            stream->terminal = isatty(stream->fd) != 0;
        }
        stream->failed = false;
        stream->failure = 0;
        stream->written = 0;
        stream->through_line_end = 0;
    }
    screen_pager = pager{};
}

void put(std::string_view dos_text) {
    append_text(standard_output, dos_text);
}

void put_line(std::string_view dos_text) {
    output_stream& stream = standard_output;
    if (stream.terminal) {
        append_text(stream, dos_text);
        append_text(stream, "\r\n");
        return;
    }
    // Redirected, as the browser's listing: the line and its end at once.
    stream.buffer.append(dos_text).append("\r\n");
    if (stream.buffer.size() >= flush_size) {
        flush(stream);
    }
}

void put_bytes(std::string_view bytes) {
    append_text(standard_output, bytes);
}

void put_control(std::string_view sequence) {
    standard_output.buffer += sequence;
    if (standard_output.buffer.size() >= flush_size) {
        flush(standard_output);
    }
}

void put_message(message m, std::string_view first, std::string_view second) {
    put_line(message_text(m, first, second));
}

void report(message m, std::string_view first, std::string_view second) {
    // Keep the order in which the lines were meant to appear.
    flush(standard_output);
    append_text(error_output, message_text(m, first, second));
    append_text(error_output, "\r\n");
    flush(error_output);
}

void flush_output() {
    flush(standard_output);
    flush(error_output);
}

void show_break() {
    flush_output();
    write_break_line();
}

bool output_stopped() {
    return standard_output.failed || break_requested();
}

int output_failure() {
    flush(standard_output);
    return standard_output.failed ? standard_output.failure : 0;
}

long long output_whole_lines() {
    return standard_output.through_line_end;
}

void page_continues_in(std::string_view dos_directory) {
    if (!screen_pager.on) {
        return;
    }
    // What is written before belongs to the directory before.
    flush(standard_output);
    std::string line = message_text(message::dir_continuing, dos_directory);
    screen_pager.continued.clear();
    for (char c : line) {
        if (screen_pager.utf8) {
            host::append_utf8(screen_pager.continued,
                              host::cp437_to_unicode(static_cast<unsigned char>(c)));
        } else {
            screen_pager.continued += c;
        }
    }
}

void set_paging(bool on, message prompt) {
    flush(standard_output);
    screen_pager = pager{};
    screen_pager.prompt = prompt;
    // Without a terminal to read keys from there is nobody to wait for.
    int keyboard =
        on && standard_output.terminal ? ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY) : -1;
    if (keyboard >= 0) {
        ::close(keyboard);
        winsize size = window_size();
        screen_pager.on = true;
        screen_pager.utf8 = utf8_terminal();
        screen_pager.rows = size.ws_row;
        screen_pager.columns = size.ws_col;
    }
}

bool output_is_terminal() {
    return standard_output.terminal;
}

int terminal_columns() {
    return standard_output.terminal ? window_size().ws_col : 80;
}

// ---------------------------------------------------------------------------
// Console input
// ---------------------------------------------------------------------------

namespace {

// Waits for bytes to read on `fd`, at most `timeout_ms` (-1: without
// bound). SIGINT stays blocked from the look at the flag until ppoll waits,
// so that a Ctrl-C just before the wait still ends it. False at Ctrl-C or a
// timeout.
bool wait_for_bytes(int fd, int timeout_ms) {
    sigset_t interrupt;
    sigset_t old;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &old);
    sigset_t waiting = old;
    sigdelset(&waiting, SIGINT);
    timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int n = 0;
    do {
        if (break_requested()) {
            n = 0;
            break;
        }
        pollfd input{fd, POLLIN, 0};
        n = ppoll(&input, 1, timeout_ms < 0 ? nullptr : &limit, &waiting);
    } while (n < 0 && errno == EINTR && !break_requested());
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return n != 0 && !break_requested();
}

} // namespace

input_byte read_input_byte(int fd, char& byte, int timeout_ms) {
    for (;;) {
        // A Ctrl-C held back while the wait ended is taken when the wait
        // puts the mask back: the terminal has then dropped the line, and a
        // read would wait for the next one.
        if (!wait_for_bytes(fd, timeout_ms)) {
            return break_requested() ? input_byte::stopped : input_byte::timed_out;
        }
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR && !break_requested()) {
            continue;
        }
        if (n == 1) {
            return input_byte::got;
        }
        return n == 0 ? input_byte::ended : input_byte::stopped;
    }
}

namespace {

std::size_t typed_ahead = 0;

} // namespace

void note_typed_ahead(std::size_t bytes) {
    typed_ahead = bytes;
}

void echo_typed_ahead(char c) {
    if (typed_ahead == 0) {
        return;
    }
    --typed_ahead;
    std::string shown;
    if (c == '\n') {
        shown = "\r\n";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        shown = {'^', static_cast<char>(c + 0x40)};
    } else {
        shown = std::string(1, c);
    }
    flush_output();
    write_until_break(isatty(STDOUT_FILENO) != 0 ? STDOUT_FILENO : STDIN_FILENO, shown);
}

std::optional<std::string> read_input_line() {
    std::string line;
    while (true) {
        char c = 0;
        const input_byte got = read_input_byte(STDIN_FILENO, c);
        if (got == input_byte::ended && !line.empty()) {
            break;
        }
        if (got != input_byte::got) {
            return std::nullopt;
        }
        echo_typed_ahead(c);
        if (c == '\n') {
            break;
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

bool wait_for_keypress(std::string_view prompt) {
    flush_output();
    if (isatty(STDIN_FILENO) == 0) {
        write_until_break(STDOUT_FILENO, prompt);
        return read_input_line().has_value();
    }
    return one_key_from(STDIN_FILENO, prompt);
}

namespace {

// Asks `question` and reads one key from the terminal on standard input,
// unechoed and without waiting for Return: the letter in upper case, or 0
// at the end of input (Ctrl-D, Ctrl-Z) or at Ctrl-C. The question goes out
// once the terminal no longer takes whole lines, so that a key pressed the
// moment it shows is this answer. A key that sends a sequence (an arrow)
// is taken whole, so that none of it is left for the next reader.
char one_key_answer(std::string_view question, std::string_view answers) {
    scoped_terminal_mode one_key(STDIN_FILENO, [](termios& mode) {
        mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    });
    put(question);
    put(" ");
    flush_output();
    while (true) {
        char key = 0;
        if (read_input_byte(STDIN_FILENO, key) != input_byte::got || break_requested()) {
            return 0;
        }
        if (typed_ahead > 0) {
            --typed_ahead; // echoed below, as the answer
        }
        if (key == '\x04' || key == '\x1a') {
            return 0;
        }
        if (key == '\x1b') {
            char rest = 0;
            while (read_input_byte(STDIN_FILENO, rest, 50) == input_byte::got) {
            }
        }
        const char letter = host::dos_upper(key);
        if (answers.empty() || (letter != '\0' && answers.find(letter) != std::string_view::npos)) {
            // The letter, as typed; no other byte of the terminal's own.
            if (key > 0x20 && key < 0x7f) {
                put(std::string_view(&key, 1));
            }
            return letter;
        }
        flush_output();
        write_until_break(STDOUT_FILENO, "\a");
    }
}

// The first letter of a line of answer.
char first_letter(std::string_view answer) {
    for (char c : answer) {
        if (c != ' ' && c != '\t') {
            return host::dos_upper(c);
        }
    }
    return 0;
}

} // namespace

char ask(std::string_view question, std::string_view answers) {
    if (isatty(STDIN_FILENO) == 0) {
        return ask_line(question);
    }
    flush_output();
    const char answer = one_key_answer(question, answers);
    if (answer == 0 && break_requested()) {
        show_break();
    } else {
        put_line("");
        flush_output();
    }
    return answer;
}

char ask_line(std::string_view question) {
    put(question);
    put(" ");
    flush_output();
    auto answer = read_input_line();
    if (!answer) {
        if (break_requested()) {
            show_break();
        } else {
            put_line("");
        }
        return 0;
    }
    if (!isatty(STDIN_FILENO)) {
        // Show what was answered, as a typed answer would show.
        put_line(host::utf8_to_cp437(*answer));
    }
    return first_letter(*answer);
}

} // namespace tovik::interpreter
