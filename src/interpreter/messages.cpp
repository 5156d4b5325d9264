/*
 * Turns a message id and up to two pieces of text into the finished wording the interpreter shows.
 * The fixed wording sits in one constant table of id and pattern pairs. A lookup walks that table
 * for the id, then a second pass copies the pattern into a new string and puts the caller's text
 * where %1 and %2 stand. Nothing is kept between calls and nothing is printed here. Callers
 * therefore name a message by its id, and a change of wording is made in the table alone, as long
 * as the placeholders stay the same.
 */
#include "interpreter/messages.h"

#include <array>

namespace tovik::interpreter {

namespace {

// Ties one id to its pattern. It stays a plain aggregate of an id and a pointer, which lets the
// rows be written with braces and the whole table be a compile-time constant. A std::string member
// would bring in allocation for the long usage texts and could not be kept in a constexpr table
// that way.
struct message_row {
    // The key of the lookup, compared by value and not used as an index. The enumerators and the
    // rows can therefore stand in different orders, and inserting an enumerator in the middle does
    // not shift any wording to the wrong message.
    message id;
    // Points at a string literal, which lives as long as the program, so the row owns nothing and
    // nothing is freed. The length is not stored: it is found by looking for the terminating zero
    // when the pointer becomes a string_view. A zero character inside a text would therefore cut
    // it off at that place. A null pointer is not allowed here, because that same conversion would
    // read through it.
    const char* text;
};

// The element type and the count are deduced from the rows, so a new row needs no size changed,
// but each must be spelled message_row{...} for the deduction to work. Adjacent literals join with
// nothing between them: a line ends only where \r\n is written. The two pieces of
// file_or_directory thus give one line, "... D = directory)?", and the space before the split
// matters. No text ends with a line break, and prompts such as enter_date stop right at the colon.
// The leading space in no_label, directory_of and serial_number is part of the output.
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
    message_row{message::not_in_code_page,
                "Line cannot be written in code page 437, the DOS character set"},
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

// Works in two steps: find the pattern, then expand it. Both arguments are text, so a count must
// be turned into digits, with any separators, before the call. For file_totals, first "3" and
// second "1,024" give "3 file(s) 1,024 bytes". An argument the pattern has no place for is
// ignored. An empty one leaves a gap, since a pattern has no optional parts: file_not_found_named
// with an empty first ends in "- ". That is why file_not_found and access_denied have rows of
// their own beside the named forms.
std::string message_text(message m, std::string_view first, std::string_view second) {
    // Starts as an empty view, which is also the result of a failed lookup. An id without a row
    // then falls through the expansion loop untouched and yields an empty string, with no
    // exception and no assertion. The compiler does not notice a missing row either, so a new
    // enumerator needs its row added by hand.
    std::string_view pattern;
    // A linear search, so the order of the rows has no meaning and they can be grouped as reads
    // best. The loop has no early exit: the cost is the length of the table for each call, and if
    // two rows had the same id the later one would decide the wording. Adding a break would turn
    // that round and let the earlier row win.
    for (const auto& row : message_table) {
        // Ids that look alike are still separate messages with their own wording. files_copied
        // gives "1 file(s) copied" and xcopy_copied gives "1 File(s) copied", so merging the two
        // rows would change what one of the commands displays.
        if (row.id == m) {
            // Only the view is set here, without copying the wording. It stays valid after the
            // loop because it refers to the literal itself and not to the row variable. The length
            // is measured at this point, once for a matching row and not for the rows passed over.
            pattern = row.text;
        }
    }
    // Built separately from the pattern, which is constant and shared by all calls. The string
    // owns its characters, so the result stays valid after the buffers behind first and second are
    // gone; those need to live only until this function returns.
    std::string text;
    // Walks the pattern alone and never goes back over what was already written to text. Inserted
    // text is thus taken literally: if first is a file named "A%2.TXT", overwrite_question shows
    // that name as it is and does not put second into it. Replacing the placeholders by searching
    // the finished string, one after the other, would lose this property.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Only a percent sign followed directly by 1 or 2 is a placeholder. The bounds test must
        // come before the two reads of the next character, because indexing a string_view past its
        // end is undefined; a percent sign at the very end of a pattern fails it and is copied.
        // Just one digit is looked at, so "%10" would mean first followed by "0". In usage_for,
        // "%variable" and the "%." at the end of a sentence do not qualify and reach the screen
        // unchanged.
        if (pattern[i] == '%' && i + 1 < pattern.size() &&
            (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
            // Appends by length, so an argument may be part of a larger buffer and need not end in
            // a zero. The same placeholder may stand in a pattern more than once, and the two may
            // come in either order, since each one is resolved by its digit and not by counting.
            // With first "ON", break_is becomes "BREAK is ON".
            text += pattern[i + 1] == '1' ? first : second;
            // Skips the digit; the loop's own step then passes on to the character after it. In
            // "%1 bytes free" the index is 0 at the percent sign, becomes 1 here and 2 at the next
            // round, which copies the space. Without this step the digit would be shown after the
            // inserted text, as in "5121 bytes free" for "512".
            ++i;
        } else {
            // Everything else is copied as it stands, line breaks and spacing included, so the
            // columns of the usage texts come out as laid out in the table. There is no escape for
            // a percent sign: of "%%variable" in usage_for both signs are copied, as the first is
            // followed by a percent sign and the second by a letter. Doubling a sign in a new
            // pattern would therefore show two.
            text += pattern[i];
        }
    }
    // The text goes back without a closing line break. A caller that wants the cursor on a new
    // line has to add one, while a question such as are_you_sure can be followed by the answer on
    // the same line.
    return text;
}

} // namespace tovik::interpreter
