// The shell command lines the browser builds from a typed line and the
// entry on the cursor's row. Whatever is typed, the line handed to the
// interpreter is the typed text with the entry's full path put for its
// first "/", or nothing runs; and where the path stands as a word of its
// own, the interpreter reads it back as exactly that entry.
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "commands/commands.h"
#include "console/console.h"
#include "console/console_testing.h"
#include "dos/codepage.h"
#include "interpreter/parse.h"
#include "listing/listing.h"
#include "sandbox.h"
#include "state/browser_state.h"

using namespace tovik;

namespace {

int typed_input = -1; // the write end of the console's input

// Takes the fuzzer's bytes apart: a number, a string of a length the input
// chooses, the rest.
class byte_reader {
  public:
    byte_reader(const std::uint8_t* data, std::size_t size)
        : bytes_(reinterpret_cast<const char*>(data), size) {}
    int number(int most) {
        if (bytes_.empty()) {
            return 0;
        }
        int value = static_cast<unsigned char>(bytes_[0]) % (most + 1);
        bytes_.remove_prefix(1);
        return value;
    }
    std::string text(int longest) {
        const auto wanted = static_cast<std::size_t>(number(longest));
        const std::size_t length = std::min(wanted, bytes_.size());
        std::string value(bytes_.substr(0, length));
        bytes_.remove_prefix(length);
        return value;
    }
    std::string rest() { return std::string(bytes_); }

  private:
    std::string_view bytes_;
};

// A name as the listing holds it: DOS names never hold a blank, a control
// character or any of " * / : < > ? \ |.
bool is_listed_name(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F ||
            std::string_view("\" */:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// The listing holds DOS names only (the layer shows any other host name as
// an alias): what could not stand in one becomes "_".
std::string as_listed_name(std::string text) {
    for (char& c : text) {
        if (!is_listed_name(std::string_view(&c, 1))) {
            c = '_';
        }
    }
    return text;
}

std::string lower_letters(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_sandbox();
    setenv("COMSPEC", "/nonexistent/command.com", 1);
    int ends[2];
    if (pipe(ends) != 0) {
        return 1;
    }
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    typed_input = ends[1];
    int none = open("/dev/null", O_WRONLY);
    console_start_on(ends[0], none, none, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    byte_reader in(data, size);
    state = browser_state{};
    // The directory: drive C, names as the listing has them, lower case.
    std::string directory = " c:\\";
    for (int k = in.number(3); k > 0; --k) {
        std::string part = as_listed_name(lower_letters(in.text(12)));
        if (part.empty()) {
            part.assign(1, 'd');
        }
        directory += part + "\\";
    }
    std::string name = as_listed_name(lower_letters(in.text(40)));
    std::string typed = in.rest().substr(0, 255);
    const auto row = static_cast<std::int32_t>(2 + size % 20);
    state.cursor_row = row;
    state.current_directory.assign(directory);
    state.current_directory_length = static_cast<std::int32_t>(directory.size());
    state.page_names[static_cast<std::size_t>(row)].assign(name);
    state.page_name_lengths[static_cast<std::size_t>(row)] =
        static_cast<std::int32_t>(std::min<std::size_t>(name.size(), 255));
    state.command_line.assign(typed);
    state.command_length = significant_length(state.command_line);
    if (state.command_length == 0) {
        return 0;
    }
    // A listing that a re-listing may close, and Return at the prompt.
    std::ofstream(fuzz::sandbox_root() + "/c/swap/Tovik.Tmp") << "x\r\n";
    state.listing_file.open("C:\\Swap\\Tovik.Tmp");
    ssize_t ignored = write(typed_input, "\n", 1);
    (void)ignored;
    fuzz::started_programs().clear();

    build_shell_command();

    const auto& runs = fuzz::started_programs();
    const std::int32_t length = state.command_length;
    const std::string_view line =
        std::string_view(typed).substr(0, static_cast<std::size_t>(length));
    const std::size_t slash = line.find('/');
    const std::string path = directory.substr(1) + name.substr(0, 255);
    if (length +
            static_cast<std::int32_t>(directory.size() + std::min<std::size_t>(name.size(), 255)) >
        250) {
        fuzz::require(runs.empty(), "a line too long was run");
        return 0;
    }
    fuzz::require(!runs.empty() && runs[0].size() == 3 && runs[0][1] == "/c",
                  "the command line did not reach the interpreter");
    const std::string handed = host::utf8_to_cp437(runs[0][2]);
    // The interpreter's line ends at its first zero byte, as a DOS command
    // tail does: a NUL typed before the "/" ends the line before the entry.
    const std::size_t nul = line.find('\0');
    if (nul != std::string_view::npos && (slash == std::string_view::npos || nul < slash)) {
        fuzz::require(handed.size() <= nul, "the line ran on past its zero byte");
        return 0;
    }
    if (slash == 0) {
        fuzz::require(handed.rfind(path, 0) == 0, "the entry itself is not what runs");
        return 0;
    }
    fuzz::require(handed.find(path) != std::string::npos, "the entry's path is not in the line");
    // Where the path stands as a word of its own, it is read back whole.
    const bool own_word =
        is_listed_name(name) && !name.empty() &&
        line.substr(0, slash == std::string_view::npos ? line.size() : slash).find('"') ==
            std::string_view::npos &&
        (slash == std::string_view::npos || slash + 1 >= line.size() || line[slash + 1] == ' ');
    if (own_word) {
        bool found = false;
        for (const auto& w : interpreter::split_words(handed)) {
            found = found || w.text == path;
        }
        fuzz::require(found, "the entry's path is not one word of the line");
    }
    return 0;
}
