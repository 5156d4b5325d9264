// All the ways the browser ends. None of them cleans up: the listing file
// is closed by the process exit and stays on disk.
#include "exits/exits.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "host/dos_drives.h"
#include "screen/screen.h"
#include "state/browser_state.h"

namespace tovik {

namespace {

struct failure_message {
    std::string_view words;
    bool shows_site;
    std::string_view code_text;
    std::int32_t code;
};

// Indexed by listing_failure.
constexpr std::array<failure_message, 5> failure_messages = {{
    {"Error opening ", false, "1000", 1000},
    {"Error reading file ", true, "902", 902},
    {"Error closing file ", false, "903", 903},
    {"Error backspacing file ", true, "904", 904},
    {"Error rewinding file ", true, "905", 905},
}};

constexpr char scratch_directory_name[] = "C:\\Swap";

} // namespace

void quit_browser() {
    clear_screen();
    stop_program();
}

void end_of_input_exit() {
    clear_screen();
    stop_program(" ");
}

namespace {

// The scratch directory is not there (a mapping of C:\Swap to a directory
// not made yet, say): what to make, where and how, on the error output.
void name_missing_scratch() {
    if (host::dos_to_host(scratch_directory_name)) {
        return;
    }
    // Mapped on its own, or as the swap directory of a mapped drive.
    std::optional<std::string> where;
    for (const host::mount& m : host::mounts()) {
        if (m.dos_prefix == "C:\\SWAP") {
            where = m.host_dir;
        }
    }
    if (!where) {
        where = host::dos_to_host_for_create(scratch_directory_name);
    }
    if (where) {
        report_problem(std::string(scratch_directory_name) + " is missing: mkdir -m 0700 " +
                       *where);
    } else {
        report_problem(std::string(scratch_directory_name) +
                       " is missing: make it, with mode 0700, where DOS_MOUNTS maps it");
    }
}

} // namespace

// The screen is not cleared: the message follows whatever is shown.
void listing_error_exit(listing_failure failure, std::int32_t site) {
    if (failure == listing_failure::opening) {
        name_missing_scratch();
    }
    const failure_message& message = failure_messages.at(static_cast<std::size_t>(failure));
    if (message.shows_site) {
        write_message_record({message.words, listing_file_name, " at", site});
    } else {
        write_message_record({message.words, listing_file_name});
    }
    stop_with_code(message.code_text, message.code);
}

} // namespace tovik
