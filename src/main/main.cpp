// tovik: a full-screen directory browser for the DOS command line. The
// program: the DOS machine and the console set up, the start-up, and then
// the browser's steps until one of them ends the process.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "console/console.h"
#include "host/console_io.h"
#include "host/dos_drives.h"
#include "host/host_directory.h"
#include "host/keys.h"
#include "host/system.h"
#include "host/version.h"
#include "listing/listing.h"
#include "startup/startup.h"

namespace {

constexpr char usage_text[] =
    "Usage: tovik [directory] [option]\n"
    "       tovik --last-dir FILE [directory] [option]\n"
    "       tovik --help | -h | /? | --version\n"
    "\n"
    "Browses a directory for the DOS command line, twenty names a page.\n"
    "  directory  a DOS path (c:\\work), a name, or an existing host directory\n"
    "             (/usr/share/doc, ../play); without it, the current directory\n"
    "  option     a name pattern such as n*.e, or a DIR switch such as /ah\n"
    "\n"
    "  --last-dir FILE  when tovik ends, write the host path of the directory\n"
    "             it last stood in to FILE, for a shell to change to\n"
    "\n"
    "A directory named like an option is reached as ./--help.\n"
    "\n"
    "Walk the page with Return and type a command over a row; /h shows them all.\n"
    "Leave with /q and Return, or with Ctrl-C.\n";

// The status of an end after which --last-dir's file could not be written,
// in place of 0: the shell that asked cannot follow.
constexpr int last_directory_unwritten = 3;

// The loop of steps: each operation names the step that follows it, so that
// a session of any length runs in constant stack. It ends only through one
// of the exits.
[[noreturn]] void run_steps(tovik::step next) {
    using namespace tovik;
    while (true) {
        // clang-format off
        switch (next) {
        case step::list_directory:    next = list_directory();    break;
        case step::load_page:         next = load_page();         break;
        case step::walk_page:         next = walk_page();         break;
        case step::row_step:          next = row_step();          break;
        case step::dispatch_command:  next = dispatch_command();  break;
        case step::match_from_repeat: next = match_from_repeat(); break;
        case step::finish_page:       next = finish_page();       break;
        }
        // clang-format on
    }
}

// Where the directory last browsed goes when the browser ends: on DOS the
// current directory belongs to the machine, and a shell function reads this
// file to follow it. An absolute path, taken before the DOS machine moves.
std::string last_directory_file;

int write_last_directory(int status) {
    const std::string directory = tovik::host::current_host_directory();
    if (directory.empty()) {
        return status;
    }
    if (!tovik::host::replace_file_privately(last_directory_file, directory)) {
        tovik::report_problem("cannot write " + last_directory_file + ": " + std::strerror(errno));
        return status == 0 ? last_directory_unwritten : status;
    }
    return status;
}

// The page is drawn by moving the cursor: a terminal that cannot, or whose
// type is unknown here, is refused before anything is written to it.
bool terminal_shows_page() {
    using namespace tovik;
    const host::terminal_type type = host::check_terminal_type(host::standard_output);
    if (type == host::terminal_type::addresses_cursor) {
        return true;
    }
    const char* term = std::getenv("TERM");
    const std::string shown = term != nullptr && *term != '\0' ? std::string("TERM=") + term
                                                               : std::string("TERM is not set");
    std::string known = host::known_terminal_type(host::standard_output);
    if (known.empty()) {
        known = "xterm";
    }
    if (type == host::terminal_type::unknown) {
        report_problem(term != nullptr && *term != '\0'
                           ? "the terminal type " + shown + " is unknown"
                           : "the terminal type is unknown: " + shown);
    } else {
        report_problem("the terminal cannot show the page (" + shown +
                       " has no cursor addressing)");
    }
    report_problem("set TERM to the terminal's type, such as TERM=" + known);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tovik;
    if (argc >= 2 && std::string_view(argv[1]) == "--last-dir") {
        if (argc < 3 || *argv[2] == '\0') {
            report_problem("--last-dir needs a file");
            return 2;
        }
        last_directory_file = argv[2];
        if (last_directory_file[0] != '/') {
            const std::string here = host::current_host_directory();
            if (here.empty()) {
                report_problem("--last-dir: the current directory cannot be read");
                return 2;
            }
            last_directory_file = here + "/" + last_directory_file;
        }
        // What follows is the browser's own command line.
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    // Asked before anything is set up, and answered without the screen.
    if (argc >= 2) {
        const std::string_view first = argv[1];
        // "/?" is how every DOS program is asked for its usage.
        if (first == "--help" || first == "-h" || first == "/?") {
            std::fputs(usage_text, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (first == "--version") {
            std::printf("tovik %s\n", version_text);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    remember_start_directory();
    std::string error;
    if (!host::prepare_dos_machine(error)) {
        report_problem(error);
        return 1;
    }
    if (!arguments_fit(argc, argv)) {
        return 2;
    }
    if (host::is_terminal(host::standard_output) && !terminal_shows_page()) {
        return 2;
    }
    console_start();
    if (!last_directory_file.empty()) {
        console_at_end(write_last_directory);
    }
    run_steps(start_up(argc, argv));
}
