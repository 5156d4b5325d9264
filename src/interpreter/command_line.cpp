#include "interpreter/command_line.h"

#include <cerrno>
#include <optional>

#include "host/console_io.h"
#include "host/dos_drives.h"
#include "host/file_system.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/external.h"
#include "interpreter/file_access.h"
#include "interpreter/names.h"
#include "interpreter/parse.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

bool is_internal(std::string_view name) {
    return find_command(name) != nullptr;
}

bool is_blank_text(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Running one command
// ---------------------------------------------------------------------------

// Splits the words of an internal command into arguments and switches: a
// "/" outside quotes starts a switch, also right after a path
// (C:\WORK/B) and between switches (/L/B/OGN).
void take_words(std::string_view tail, invocation& in) {
    for (auto& w : split_words(tail)) {
        if (w.quoted) {
            in.args.push_back(std::move(w.text));
            in.quoted.push_back(true);
            continue;
        }
        std::size_t slash = w.text.find('/');
        if (slash != 0) {
            in.args.push_back(w.text.substr(0, slash));
            in.quoted.push_back(false);
        }
        while (slash != std::string::npos) {
            std::size_t next = w.text.find('/', slash + 1);
            in.switches.push_back(w.text.substr(
                slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1));
            slash = next;
        }
    }
}

int run_row(const command_row& row, const command_text& command) {
    invocation in;
    in.name = command.name;
    in.tail = command.tail;
    in.context = command.context;
    if (row.switch_letters == nullptr) {
        for (auto& w : split_words(command.tail)) {
            in.quoted.push_back(w.quoted);
            in.args.push_back(std::move(w.text));
        }
        // Commands that take their tail as text know "/?" only first.
        if (!in.args.empty() && !in.quoted[0] && in.args[0] == "/?") {
            put_message(row.usage);
            return 0;
        }
        return row.run(in);
    }
    take_words(command.tail, in);
    for (const auto& s : in.switches) {
        if (s == "?") {
            put_message(row.usage);
            return 0;
        }
    }
    // The one place where unknown switches are reported: "/X" is known by
    // its letter, "/-X" by the letter after the table's "-".
    const std::string_view known = row.switch_letters;
    const std::size_t minus = known.find('-');
    const std::string_view plain = known.substr(0, minus);
    const std::string_view turned_off =
        minus == std::string_view::npos ? std::string_view() : known.substr(minus + 1);
    for (const auto& s : in.switches) {
        const bool off = !s.empty() && s[0] == '-';
        const std::size_t at = off ? 1 : 0;
        if (s.size() <= at ||
            (off ? turned_off : plain).find(upper_dos(s[at])) == std::string_view::npos) {
            report(message::invalid_switch, "/" + s);
            return 1;
        }
    }
    // And the one place where the number of parameters is checked.
    auto given = static_cast<int>(in.args.size());
    if (row.parameters.most != any_number && given > row.parameters.most) {
        report(message::too_many_parameters,
               in.args[static_cast<std::size_t>(row.parameters.most)]);
        return 1;
    }
    if (given < row.parameters.fewest) {
        report(message::parameter_missing);
        return 1;
    }
    return row.run(in);
}

int run_internal(const command_row& row, const command_text& command) {
    int status = run_row(row, command);
    if (row.program) {
        interpreter_session().errorlevel = status;
    }
    return status;
}

int run_command(const command_text& command) {
    if (command.name.empty()) {
        if (is_blank_text(command.tail)) {
            return 0;
        }
        report(message::bad_command);
        return 1;
    }
    if (!command.name_quoted && command.name.size() == 2 && command.name[1] == ':' &&
        drive_letter_of(command.name) != 0 && is_blank_text(command.tail)) {
        return change_drive(drive_letter_of(command.name));
    }
    if (const command_row* row = command.name_quoted ? nullptr : find_command(command.name)) {
        return run_internal(*row, command);
    }
    return run_external(command);
}

// ---------------------------------------------------------------------------
// Redirections and pipes
// ---------------------------------------------------------------------------

struct prepared_redirection {
    redirection::kind type;
    std::string host_path; // empty for the console
    char drive;            // of the target, for the messages about it
};

int line_console_input = -1;
int line_console_output = -1;

// The host paths of a command's redirections. Reports the first that
// cannot be used: an input that does not exist, an output whose
// directory does not.
bool prepare(const command_text& command, std::vector<prepared_redirection>& prepared) {
    for (const auto& r : command.redirections) {
        std::optional<std::string> host_path;
        dos_device device = device_of(r.target);
        if (device == dos_device::null) {
            host_path = "/dev/null";
        } else if (device == dos_device::console) {
            host_path = "";
        } else if (r.type == redirection::kind::input) {
            host_path = host_path_of(r.target);
            if (!host_path) {
                report(message::file_not_found);
                return false;
            }
        } else {
            // A target ending in "\" names a directory: no file is made
            // under the directory's name.
            if (names_a_directory(r.target)) {
                report(!drive_is_known(r.target)                ? message::invalid_drive
                       : destination_directory_exists(r.target) ? message::access_denied
                                                                : message::path_not_found);
                return false;
            }
            host_path = host_path_for_create(r.target);
            if (!host_path) {
                report(drive_is_known(r.target) ? message::path_not_found : message::invalid_drive);
                return false;
            }
        }
        char drive = drive_letter_of(r.target);
        prepared.push_back({r.type, *host_path, drive != 0 ? drive : host::current_drive()});
    }
    return true;
}

// DOS never writes over a read-only file; the superuser's open would. A
// link is followed to the file it writes.
bool writes_over_read_only(const prepared_redirection& r) {
    if (r.type == redirection::kind::input) {
        return false;
    }
    auto target = host::status_of(r.host_path);
    if (target && target->is_regular() && host::is_read_only(*target)) {
        errno = EACCES;
        return true;
    }
    return false;
}

// Standard input or output of the command being run, put back afterwards.
class standard_stream {
  public:
    explicit standard_stream(int fd) : fd_(fd) {}
    standard_stream(const standard_stream&) = delete;
    standard_stream& operator=(const standard_stream&) = delete;
    ~standard_stream() { restore(); }

    void replace(int with) {
        if (!replaced_) {
            saved_ = host::duplicate(fd_, 10);
            replaced_ = true;
        }
        host::duplicate_onto(with, fd_);
    }
    void restore() {
        if (!replaced_) {
            return;
        }
        if (saved_ >= 0) {
            host::duplicate_onto(saved_, fd_);
            host::close_file(saved_);
        } else {
            host::close_file(fd_);
        }
        replaced_ = false;
    }

  private:
    int fd_;
    int saved_ = -1;
    bool replaced_ = false;
};

// Runs one command of a pipe with its input and output in place.
int run_stage(const command_text& command, const std::vector<prepared_redirection>& redirections,
              int pipe_in, int pipe_out) {
    flush_output();
    standard_stream input(host::standard_input);
    standard_stream output(host::standard_output);
    if (pipe_in >= 0) {
        input.replace(pipe_in);
    }
    if (pipe_out >= 0) {
        output.replace(pipe_out);
    }
    // Output that cannot be written in full ends the command with an error,
    // wherever it goes; a file is cut back to its last whole line.
    output_mark mark = mark_output(host::standard_output);
    // The drive a write fault names: a redirection's, else the current one,
    // asked only when a write has failed.
    char output_drive = 0;
    for (const auto& r : redirections) {
        if (r.host_path.empty()) {
            bool in = r.type == redirection::kind::input;
            (in ? input : output).replace(in ? console_input() : console_output());
            continue;
        }
        int fd = -1;
        if (r.type == redirection::kind::input && r.host_path != "/dev/null") {
            message failure = message::file_not_found;
            fd = open_for_reading(r.host_path, failure);
            if (fd < 0) {
                report(failure);
                return 1;
            }
        } else {
            int flags = host::for_reading;
            if (r.type != redirection::kind::input) {
                flags = host::for_writing | host::creating |
                        (r.type == redirection::kind::append ? host::appending : host::truncating);
            }
            fd = writes_over_read_only(r) ? -1 : host::open_file(r.host_path, flags);
        }
        if (fd < 0) {
            report(errno == ENOENT ? message::file_not_found
                   : errno == ENOSPC || errno == EDQUOT || errno == EFBIG
                       ? message::insufficient_space
                       : message::access_denied);
            return 1;
        }
        if (r.type != redirection::kind::input) {
            mark = mark_output(fd);
            output_drive = r.drive;
        }
        (r.type == redirection::kind::input ? input : output).replace(fd);
        host::close_file(fd);
    }
    // Without a pipe or a redirection the streams are those of the line
    // before: whether they are terminals is known.
    const bool replaced = pipe_in >= 0 || pipe_out >= 0 || !redirections.empty();
    open_output(replaced);
    int status = run_command(command);
    if (output_drive == 0 && output_failure() != 0) {
        output_drive = host::current_drive();
    }
    status = finish_output(host::standard_output, mark, output_drive, status);
    // A command broken off by Ctrl-C did not finish, whatever it says.
    if (break_requested() && status == 0) {
        status = 1;
    }
    flush_output();
    input.restore();
    output.restore();
    open_output(replaced);
    return status;
}

// Keeps the console of the line at hand while its commands have their
// standard streams replaced.
class line_console {
  public:
    line_console() {
        if (line_console_input < 0 && line_console_output < 0) {
            line_console_input = host::duplicate(host::standard_input, 10);
            line_console_output = host::duplicate(host::standard_output, 10);
            owner_ = true;
        }
    }
    line_console(const line_console&) = delete;
    line_console& operator=(const line_console&) = delete;
    ~line_console() {
        if (owner_) {
            for (int* fd : {&line_console_input, &line_console_output}) {
                if (*fd >= 0) {
                    host::close_file(*fd);
                }
                *fd = -1;
            }
        }
    }

  private:
    bool owner_ = false;
};

// The commands of a line, split at its pipes; empty, with the syntax error
// reported, when one of them cannot be parsed or a pipe joins nothing.
std::optional<std::vector<command_text>>
parse_pipeline(std::string_view line,
               const std::function<std::string(std::string_view)>& expander) {
    std::vector<std::string> texts = split_pipeline(line);
    std::vector<command_text> commands;
    for (const auto& text : texts) {
        auto command = parse_command(text, is_internal, expander);
        if (!command ||
            (texts.size() > 1 && command->name.empty() && is_blank_text(command->tail))) {
            report(message::syntax_error);
            return std::nullopt;
        }
        commands.push_back(std::move(*command));
    }
    return commands;
}

// Runs the stages one after another, each one's output kept in a temporary
// file that the next one reads; the status is the last stage's.
int run_pipeline(const std::vector<command_text>& commands,
                 const std::vector<std::vector<prepared_redirection>>& redirections) {
    int status = 0;
    int pipe_in = -1;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        int pipe_out = -1;
        if (k + 1 < commands.size()) {
            pipe_out = host::anonymous_file();
            if (pipe_out < 0) {
                report(message::access_denied);
                status = 1;
                break;
            }
        }
        status = run_stage(commands[k], redirections[k], pipe_in, pipe_out);
        if (pipe_in >= 0) {
            host::close_file(pipe_in);
        }
        pipe_in = pipe_out;
        if (pipe_in >= 0) {
            host::seek_to_start(pipe_in);
        }
        if (break_requested() || interpreter_session().exit_requested) {
            break;
        }
    }
    if (pipe_in >= 0) {
        host::close_file(pipe_in);
    }
    return status;
}

int run_parsed_line(std::string_view line,
                    const std::function<std::string(std::string_view)>& expand,
                    const line_context& context) {
    auto commands = parse_pipeline(line, expand);
    if (!commands) {
        return 1;
    }
    for (auto& command : *commands) {
        command.context = context;
    }
    std::vector<std::vector<prepared_redirection>> redirections(commands->size());
    for (std::size_t k = 0; k < commands->size(); ++k) {
        if (!prepare((*commands)[k], redirections[k])) {
            return 1;
        }
    }
    return run_pipeline(*commands, redirections);
}

} // namespace

int console_input() {
    return line_console_input >= 0 ? line_console_input : host::standard_input;
}

int console_output() {
    return line_console_output >= 0 ? line_console_output : host::standard_output;
}

int run_command_line(std::string_view line, bool expand, line_context context) {
    std::function<std::string(std::string_view)> expander;
    if (expand) {
        expander = expand_variables;
    }
    return run_command_line_with(line, expander, context);
}

std::string_view within_line_limit(std::string_view line) {
    return line.substr(0, longest_line);
}

int run_command_line_with(std::string_view whole_line,
                          const std::function<std::string(std::string_view)>& expand,
                          line_context context) {
    const std::string_view line = within_line_limit(whole_line);
    if (is_blank_text(line)) {
        return 0;
    }
    // REM takes the rest of the line as it is, pipes and redirections too.
    std::vector<word> first = split_words(line);
    if (!first.empty() && !first[0].quoted && equal_ignoring_case(first[0].text, "REM") &&
        (first.size() < 2 || first[1].text != "/?")) {
        return 0;
    }
    line_console console;
    if (!expand) {
        return run_parsed_line(line, expand, context);
    }
    return run_parsed_line(
        line,
        [&expand](std::string_view text) {
            std::string expanded = expand(text);
            expanded.resize(std::min(expanded.size(), longest_line));
            return expanded;
        },
        context);
}

} // namespace tovik::interpreter
