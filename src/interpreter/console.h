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
#include "interpreter/messages.h"

namespace tovik::interpreter {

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
