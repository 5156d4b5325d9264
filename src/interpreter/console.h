// The interpreter's console: every text it writes itself goes through one
// output function, every message comes from one table, and DIR /P and MORE
// share one paging engine.
//
// Texts of the interpreter are code page 437 (DOS names, messages, the
// prompt, file contents typed). They reach a terminal in its character set,
// through the browser's conversion, and anything else (a file, a pipe)
// unchanged, so that the browser reads its listings in code page 437.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/console_io.h"

namespace tovik::interpreter {

enum class message {
    bad_command,
    file_not_found,
    invalid_directory,
    invalid_drive,
    path_not_found,
    access_denied,
    parameter_missing,
    invalid_switch,
    invalid_parameter,
    too_many_parameters,
    syntax_error,
    cannot_remove_directory,
    remove_current_directory,
    cannot_make_directory,
    duplicate_name,
    copied_onto_itself,
    files_copied,
    insufficient_space,
    write_fault,
    echo_is_on,
    echo_is_off,
    version,
    no_label,
    directory_of,
    file_totals,
    total_files_listed,
    more_prompt,
    delete_all_warning,
    are_you_sure,
    overwrite_question,
    out_of_environment,
    no_path,
    help_heading,
    no_help,
    usage_command,
    usage_cd,
    usage_dir,
    usage_type,
    usage_more,
    usage_del,
    usage_copy,
    usage_ren,
    usage_md,
    usage_rd,
    usage_echo,
    usage_cls,
    usage_ver,
    usage_set,
    usage_rem,
    usage_exit,
    usage_path,
    usage_prompt,
    usage_help,
    // Batch files
    batch_missing,
    batch_too_deep,
    label_not_found,
    terminate_batch,
    press_any_key,
    for_nested,
    usage_call,
    usage_for,
    usage_goto,
    usage_if,
    usage_shift,
    usage_pause,
    // The machine: clock, disk, console
    current_date,
    enter_date,
    invalid_date,
    date_not_set,
    current_time,
    enter_time,
    invalid_time,
    time_not_set,
    serial_number,
    break_is,
    verify_is,
    must_specify_on_off,
    active_code_page,
    code_page_refused,
    ctty_refused,
    usage_date,
    usage_time,
    usage_vol,
    usage_break,
    usage_verify,
    usage_chcp,
    usage_loadhigh,
    usage_ctty,
    // DOS's utilities
    file_not_found_named,
    own_output,
    own_input,
    find_format,
    invalid_path,
    tree_heading,
    no_subdirectories,
    access_denied_named,
    attrib_hidden_refused,
    attrib_system_refused,
    attrib_archive_refused,
    deltree_root,
    deltree_directory_question,
    deltree_file_question,
    deltree_deleting,
    file_or_directory,
    several_into_one,
    xcopy_copied,
    cyclic_copy,
    cannot_move_directory,
    usage_find,
    usage_sort,
    usage_xcopy,
    usage_move,
    usage_attrib,
    usage_deltree,
    usage_tree,
    // CHOICE, and DOS 6.22's own forms of DIR and VER
    choice_keys_syntax,
    choice_timeout_syntax,
    choice_default_not_listed,
    choice_one_text,
    usage_choice,
    bytes_free,
    dir_continuing,
    version_revision,
};

// The text of a message, with %1 and %2 replaced by the arguments.
std::string message_text(message m, std::string_view first = {}, std::string_view second = {});

// Clears an earlier write failure and the pager for the next command, and
// looks again at whether standard output and error are terminals when they
// may have been replaced (by a redirection) since it was last asked.
void open_output(bool streams_replaced = true);

// Standard output: code page 437 text, a line of it (ended CR LF as DOS
// ends lines), bytes of a file (unchanged but for a terminal's conversion),
// a message line.
void put(std::string_view dos_text);
void put_line(std::string_view dos_text);
void put_bytes(std::string_view bytes);
// A control sequence of the interpreter's own (CLS), unchanged.
void put_control(std::string_view sequence);
void put_message(message m, std::string_view first = {}, std::string_view second = {});

// A message line on the error output.
void report(message m, std::string_view first = {}, std::string_view second = {});

void flush_output();

// After Ctrl-C: "^C" where the terminal did not show it itself (it echoes
// it in line mode, not while the interpreter reads keys unechoed), then a
// line end, so that what follows starts on a line of its own. Once for
// each Ctrl-C, whoever asks first.
void show_break();

// True when standard output can take no more (a closed pipe, a full disk,
// Ctrl-C): the command writing should stop.
bool output_stopped();

// The host error number of the write to standard output that failed since
// open_output(), or 0 when every write went through.
int output_failure();

// The bytes written to standard output since open_output() up to and with
// the last line end among them.
long long output_whole_lines();

// Shows standard output one screen at a time when it is a terminal,
// waiting for a key after each screenful. At "-- More --" the prompt is
// taken off again; at another one (DIR's "Press any key to continue . . .")
// it stays, and the text goes on below it after the line that
// page_continues_in() last named, as DOS 6.22's DIR /P does.
void set_paging(bool on, message prompt = message::more_prompt);
void page_continues_in(std::string_view dos_directory);

bool output_is_terminal();
int terminal_columns();

// How the wait for a byte of input ended: a byte came, the wait's time
// passed, the input ended, or Ctrl-C or a failed read stopped it.
using host::input_byte;

// The next byte of `fd`, read once it is there, and alone, so that what
// follows is left for whoever reads next. Waits at most `timeout_ms` (-1:
// without bound); Ctrl-C ends the wait.
input_byte read_input_byte(int fd, char& byte, int timeout_ms = -1);

// One line from standard input, read a byte at a time so that nothing
// behind it is taken from a program that reads the same input next. The
// line end is removed; nullopt at the end of input or at Ctrl-C.
std::optional<std::string> read_input_line();

// Bytes typed ahead while the prompt read its keys unechoed: each reader
// of the keyboard echoes them as it takes them, as the terminal would
// have when they came.
void note_typed_ahead(std::size_t bytes);
void echo_typed_ahead(char c);

// Shows `prompt` and waits for a key: one key on a terminal, else a line of
// input. False at Ctrl-C or the end of input.
bool wait_for_keypress(std::string_view prompt);

// Asks a question on standard output and takes its answer as DOS does: on
// a terminal one key, echoed, without waiting for Return; otherwise a line
// of input. The answer's letter in upper case, or 0 at the end of input or
// at Ctrl-C (No). With `answers`, a terminal's other keys ring the bell and
// the question waits on.
char ask(std::string_view question, std::string_view answers = {});

// The same with the answer a line ended by Return, on a terminal too (DEL's
// "Are you sure (Y/N)?").
char ask_line(std::string_view question);

} // namespace tovik::interpreter
