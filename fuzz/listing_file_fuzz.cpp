// The listing file reader against a model of it: the file is split into
// lines at LF (a CR before the LF dropped, the first 255 characters kept),
// and reads, steps back and rewinds move along that list of lines.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host/listing_file.h"
#include "sandbox.h"
#include "state/fixed_text.h"

using namespace tovik;

namespace {

std::vector<std::string> model_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        bool ended = end != std::string::npos;
        std::string line = content.substr(at, ended ? end - at : std::string::npos);
        if (ended && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > 255) {
            line.resize(255);
        }
        lines.push_back(line);
        at = ended ? end + 1 : content.size();
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // Two bytes say how much of the rest is the file; what follows are the
    // operations, one a byte.
    std::size_t length = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (size - 1);
    std::string content(reinterpret_cast<const char*>(data) + 2, length);
    const std::uint8_t* ops = data + 2 + length;
    std::size_t op_count = size - 2 - length;
    {
        std::ofstream out(fuzz::sandbox_root() + "/c/swap/Fuzz.Tmp", std::ios::binary);
        out << content;
    }
    std::vector<std::string> lines = model_lines(content);
    host::sequential_file file;
    fuzz::require(file.open("C:\\Swap\\Fuzz.Tmp"), "the file does not open");
    std::size_t position = 0; // lines before the read position
    for (std::size_t k = 0; k < op_count; ++k) {
        switch (ops[k] % 4) {
        case 0:
        case 1: {
            fixed_text line;
            host::read_status status = file.read_line(line.chars);
            if (position == lines.size()) {
                fuzz::require(status == host::read_status::end_of_file, "no end where expected");
            } else {
                fuzz::require(status == host::read_status::ok, "a read failed");
                fuzz::require(line == fixed_text::of(lines[position]), "a read gave another line");
                ++position;
            }
            break;
        }
        case 2:
            fuzz::require(file.step_back(), "a step back failed");
            if (position > 0) {
                --position;
            }
            break;
        default:
            fuzz::require(file.rewind(), "a rewind failed");
            position = 0;
            break;
        }
    }
    file.close();
    return 0;
}
