// FIND and SORT, DOS's filters: they read files or their standard input
// and write lines ended CR LF.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dos/codepage.h"
#include "host/console_io.h"
#include "host/file_system.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/file_access.h"
#include "interpreter/file_io.h"
#include "interpreter/file_search.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"
#include "interpreter/signals.h"

namespace tovik::interpreter {

namespace {

// ---------------------------------------------------------------------------
// Reading text in large blocks
// ---------------------------------------------------------------------------

// Text read from a descriptor straight into one buffer, a large block at a
// time, so that the filters look at whole blocks rather than a byte at a
// time. The text ends at the end of the input, at a failed read, or at its
// first Ctrl-Z; no read starts once Ctrl-C was pressed, and a waiting one
// ends at it. A reader that keeps the whole text (`whole`) reads a file into
// a buffer of its size at once. The keyboard is read a line at a time
// through read_text, as the other commands read it, so that FIND shows what
// a typed line holds as soon as it is typed.
class text_input {
  public:
    text_input(int fd, bool whole) : fd_(fd), keyboard_(host::is_terminal(fd)) {
        if (auto st = whole ? host::status_of(fd) : std::nullopt;
            st && st->is_regular() && st->size > 0) {
            expected_ = static_cast<std::size_t>(st->size);
        }
    }

    // What was read and not yet dropped.
    std::string_view text() const { return {data_.get(), size_}; }

    // Reads one more block onto the end of the text; false once the text
    // has ended or Ctrl-C was pressed.
    bool read_more() {
        if (ended_) {
            return false;
        }
        make_room();
        if (keyboard_) {
            return read_line();
        }
        while (!break_requested()) {
            std::ptrdiff_t n = host::read_some(fd_, data_.get() + size_, capacity_ - size_);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ended_ = true;
                return false;
            }
            const char* fresh = data_.get() + size_;
            auto count = static_cast<std::size_t>(n);
            if (const void* z = std::memchr(fresh, '\x1a', count)) {
                count = static_cast<std::size_t>(static_cast<const char*>(z) - fresh);
                ended_ = true;
            }
            size_ += count;
            return true;
        }
        return false;
    }

    // Drops the first `count` bytes, dealt with; the rest moves to the front.
    void drop(std::size_t count) {
        std::memmove(data_.get(), data_.get() + count, size_ - count);
        size_ -= count;
    }

  private:
    // One line from the keyboard, a byte per read so that nothing after it
    // is taken; the text ends without one.
    bool read_line() {
        const std::size_t before = size_;
        bool line = false;
        read_text(
            fd_, [] { return !break_requested(); },
            [&](char c) {
                if (size_ == capacity_) {
                    make_room();
                }
                data_[size_++] = c;
                line = c == '\n';
                return !line;
            },
            1);
        ended_ = !line;
        return size_ > before;
    }

    void make_room() {
        if (capacity_ - size_ >= block_ / 2 && capacity_ != 0) {
            return;
        }
        std::size_t wanted = std::max(capacity_ * 2, size_ + block_);
        if (capacity_ == 0 && expected_ > 0) {
            // Room for the end of the input to be seen without growing.
            wanted = std::max(wanted, expected_ + block_ / 2);
        }
        auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
        if (size_ > 0) {
            std::memcpy(bigger.get(), data_.get(), size_);
        }
        data_ = std::move(bigger);
        capacity_ = wanted;
    }

    static constexpr std::size_t block_ = 1 << 20;

    int fd_;
    bool keyboard_;
    std::size_t expected_ = 0;
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool ended_ = false;
};

// How much of SORT's text is folded between two looks for Ctrl-C.
constexpr std::size_t fold_block = 1 << 20;

// DOS case folded, `count` bytes from `from` into `to`, in one pass that the
// compiler turns into vector code.
void fold_case(const char* from, std::size_t count, char* to) {
    for (std::size_t k = 0; k < count; ++k) {
        to[k] = host::dos_lower(from[k]);
    }
}

// The end of a line's text: before the '\r' of a CR LF line end.
std::size_t text_end(std::string_view lines, std::size_t start, std::size_t end) {
    return end > start && lines[end - 1] == '\r' ? end - 1 : end;
}

// Where the line that starts at `start` ends: its '\n', or the end.
std::size_t line_end(std::string_view lines, std::size_t start) {
    const void* found = std::memchr(lines.data() + start, '\n', lines.size() - start);
    return found == nullptr
               ? lines.size()
               : static_cast<std::size_t>(static_cast<const char*>(found) - lines.data());
}

// ---------------------------------------------------------------------------
// FIND
// ---------------------------------------------------------------------------

struct find_options {
    std::string text;
    bool invert = false;
    bool count = false;
    // Has no effect together with `count`, which shows no lines.
    bool numbers = false;
    bool ignore_case = false;
};

// Goes through the lines of one input: the text is looked for in whole
// blocks, and only the lines it is found in, or with /V or /N the lines
// between them, are looked at one by one.
class line_finder {
  public:
    explicit line_finder(const find_options& o) : o_(o), text_(o.text) {
        if (o.ignore_case) {
            fold_case(o.text.data(), o.text.size(), text_.data());
        }
    }

    // Looks through whole lines (the last may lack its line end); false once
    // the output has stopped.
    bool look_through(std::string_view lines) {
        std::string_view where = lines;
        if (o_.ignore_case) {
            folded_.resize(lines.size());
            fold_case(lines.data(), lines.size(), folded_.data());
            where = folded_;
        }
        std::size_t at = 0;   // the first line not yet dealt with
        std::size_t from = 0; // where the text is looked for next
        while (at < lines.size()) {
            std::size_t found = find_text(where, from);
            std::size_t start = lines.size();
            std::size_t end = lines.size();
            if (found != std::string_view::npos) {
                const void* before = memrchr(lines.data() + at, '\n', found - at);
                start = before == nullptr ? at
                                          : static_cast<std::size_t>(
                                                static_cast<const char*>(before) - lines.data()) +
                                                1;
                end = line_end(lines, found);
                // Running on past the line's text: this line does not hold
                // it, and no later place in it can.
                if (found + text_.size() > text_end(lines, start, end)) {
                    from = end + 1;
                    continue;
                }
            }
            if (!pass_over(lines.substr(at, start - at))) {
                return false;
            }
            if (found == std::string_view::npos) {
                break;
            }
            ++number_;
            if (!o_.invert && !show(lines.substr(start, text_end(lines, start, end) - start))) {
                return false;
            }
            at = from = end + 1;
        }
        return true;
    }

    long matched() const { return matched_; }

  private:
    std::size_t find_text(std::string_view where, std::size_t from) const {
        if (from >= where.size()) {
            return std::string_view::npos;
        }
        const char* found = nullptr;
        if (text_.empty()) {
            return from;
        }
        if (text_.size() == 1) {
            found = static_cast<const char*>(
                std::memchr(where.data() + from, text_[0], where.size() - from));
        } else {
            found = static_cast<const char*>(
                memmem(where.data() + from, where.size() - from, text_.data(), text_.size()));
        }
        return found == nullptr ? std::string_view::npos
                                : static_cast<std::size_t>(found - where.data());
    }

    // Whole lines that do not hold the text: counted, and shown with /V.
    bool pass_over(std::string_view lines) {
        if (!o_.invert) {
            if (o_.numbers) {
                auto ends = std::count(lines.begin(), lines.end(), '\n');
                number_ += ends + (!lines.empty() && lines.back() != '\n' ? 1 : 0);
            }
            return true;
        }
        for (std::size_t start = 0; start < lines.size();) {
            std::size_t end = line_end(lines, start);
            ++number_;
            if (!show(lines.substr(start, text_end(lines, start, end) - start))) {
                return false;
            }
            start = end + 1;
        }
        return true;
    }

    // A line that FIND selected, numbered as number_ says.
    bool show(std::string_view line) {
        if (output_stopped()) {
            return false;
        }
        ++matched_;
        if (o_.count) {
            return true;
        }
        if (o_.numbers) {
            char digits[24] = "[";
            auto written = std::to_chars(digits + 1, digits + sizeof digits - 1, number_).ptr;
            *written++ = ']';
            put_bytes(std::string_view(digits, static_cast<std::size_t>(written - digits)));
        }
        put_bytes(line);
        put_bytes("\r\n");
        return true;
    }

    const find_options& o_;
    std::string text_;
    std::string folded_;
    long matched_ = 0;
    long number_ = 0;
};

// Shows the lines of a descriptor that match, as they are read, or their
// count; true when any matched.
bool find_in(int fd, const find_options& o, const std::string& heading) {
    line_finder finder(o);
    text_input input(fd, false);
    bool going = true;
    while (going && input.read_more()) {
        std::string_view text = input.text();
        std::size_t last = text.rfind('\n');
        if (last != std::string_view::npos) {
            going = finder.look_through(text.substr(0, last + 1));
            input.drop(last + 1);
        }
    }
    if (going && !break_requested() && !input.text().empty()) {
        finder.look_through(input.text());
    }
    if (o.count && !output_stopped()) {
        put_line(heading.empty() ? std::to_string(finder.matched())
                                 : heading + ": " + std::to_string(finder.matched()));
    }
    return finder.matched() > 0;
}

// Opens a file a filter reads; -1, reported, when it cannot or may not.
int open_input(const std::string& dos_path) {
    auto host_path = host_path_of(dos_path);
    if (!host_path || kind_of_host(*host_path) == entry_kind::missing) {
        report(message::file_not_found_named, upper_dos(dos_path));
        return -1;
    }
    message failure = message::file_not_found;
    int fd = open_for_reading(*host_path, failure);
    if (fd < 0) {
        report(failure == message::file_not_found ? message::file_not_found_named
                                                  : message::access_denied,
               upper_dos(dos_path));
        return -1;
    }
    if (is_own_output(fd)) {
        host::close_file(fd);
        report(message::own_output, upper_dos(dos_path));
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------------------
// SORT
// ---------------------------------------------------------------------------

// A line to sort. Its key, from the column on, is compared in the text
// folded once beforehand; its first eight folded bytes are kept here as
// one number, which settles most comparisons without reading the text.
struct sort_line {
    std::uint64_t head; // big-endian, zeros after a shorter key
    std::size_t start;  // of the line in the text
    std::size_t key;    // where its key starts
    std::size_t end;    // where the line's text ends
};

std::uint64_t key_head(const char* key, std::size_t length) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key, std::min<std::size_t>(length, 8));
    std::uint64_t head = 0;
    for (unsigned char b : bytes) {
        head = head << 8 | b;
    }
    return head;
}

// The order of two keys, as compare_ignoring_case gives it.
class key_order {
  public:
    key_order(const char* folded, bool reverse) : folded_(folded), reverse_(reverse) {}

    int operator()(const sort_line& a, const sort_line& b) const {
        int order = compare(a, b);
        return reverse_ ? -order : order;
    }

  private:
    int compare(const sort_line& a, const sort_line& b) const {
        if (a.head != b.head) {
            return a.head < b.head ? -1 : 1;
        }
        // The heads hold every byte of a key of up to eight.
        std::size_t length_a = a.end - a.key;
        std::size_t length_b = b.end - b.key;
        std::size_t common = std::min(length_a, length_b);
        if (common > 8) {
            if (int c = std::memcmp(folded_ + a.key + 8, folded_ + b.key + 8, common - 8)) {
                return c;
            }
        }
        return length_a < length_b ? -1 : (length_a > length_b ? 1 : 0);
    }

    const char* folded_;
    bool reverse_;
};

// Splits the text into its lines, each with its key from `column` on and
// the key's head taken from the folded text. False at Ctrl-C.
bool split_lines(std::string_view text, const char* folded, std::size_t column,
                 std::vector<sort_line>& lines) {
    std::size_t start = 0;
    while (start < text.size()) {
        if ((lines.size() & 0xFFFF) == 0 && break_requested()) {
            return false;
        }
        std::size_t end = line_end(text, start);
        std::size_t text_stop = text_end(text, start, end);
        std::size_t key = start + std::min(text_stop - start, column - 1);
        lines.push_back({key_head(folded + key, text_stop - key), start, key, text_stop});
        start = end + 1;
    }
    return true;
}

// Merges two sorted runs into `out`, the first run's line first of two
// equal ones; false at Ctrl-C.
bool merge_runs(const sort_line* left, const sort_line* middle, const sort_line* right,
                sort_line* out, const key_order& order) {
    const sort_line* second = middle;
    std::size_t step = 0;
    while (left < middle && second < right) {
        if ((++step & 0xFFFF) == 0 && break_requested()) {
            return false;
        }
        *out++ = order(*second, *left) < 0 ? *second++ : *left++;
    }
    out = std::copy(left, middle, out);
    std::copy(second, right, out);
    return true;
}

// Sorts the lines stably: short runs sorted alone, then merged in pairs,
// each step short enough for Ctrl-C to stop it at once. False at Ctrl-C.
bool sort_stably(std::vector<sort_line>& lines, const key_order& order) {
    constexpr std::size_t run = 4096;
    const std::size_t count = lines.size();
    // Equal keys keep their input order.
    auto before = [&order](const sort_line& a, const sort_line& b) {
        int c = order(a, b);
        return c != 0 ? c < 0 : a.start < b.start;
    };
    for (std::size_t at = 0; at < count; at += run) {
        if (break_requested()) {
            return false;
        }
        std::sort(lines.begin() + static_cast<std::ptrdiff_t>(at),
                  lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, at + run)), before);
    }
    if (count <= run) {
        return true;
    }
    std::vector<sort_line> other(count);
    sort_line* from = lines.data();
    sort_line* to = other.data();
    for (std::size_t width = run; width < count; width *= 2) {
        for (std::size_t left = 0; left < count; left += 2 * width) {
            std::size_t middle = std::min(count, left + width);
            std::size_t right = std::min(count, left + 2 * width);
            if (!merge_runs(from + left, from + middle, from + right, to + left, order)) {
                return false;
            }
        }
        std::swap(from, to);
    }
    if (from != lines.data()) {
        lines.swap(other);
    }
    return true;
}

} // namespace

// FIND [/V] [/C] [/N] [/I] "string" [[drive:][path]filename [...]]
// Status 0 when a line matched, 1 when none did, 2 on an error.
int find_command(invocation& in) {
    find_options o;
    o.invert = in.take_switch('V').has_value();
    o.count = in.take_switch('C').has_value();
    o.numbers = in.take_switch('N').has_value();
    o.ignore_case = in.take_switch('I').has_value();
    if (in.args.empty() || !in.quoted[0]) {
        report(message::find_format);
        return 2;
    }
    o.text = in.args[0];
    if (in.args.size() == 1) {
        if (is_own_output(host::standard_input)) {
            report(message::own_input);
            return 2;
        }
        return find_in(host::standard_input, o, "") ? 0 : 1;
    }
    bool any = false;
    bool failed = false;
    // After Ctrl-C nothing more is shown, not even the next file's heading.
    for (std::size_t k = 1; k < in.args.size() && !output_stopped(); ++k) {
        std::vector<std::string> paths;
        if (has_wildcards(in.args[k])) {
            std::vector<found_entry> found;
            split_path parts = split_last_name(in.args[k]);
            if (find_entries(in.args[k], found) == search::found) {
                for (const auto& f : found) {
                    if (!f.is_directory) {
                        paths.push_back(parts.directory + f.dos_name);
                    }
                }
            }
            if (paths.empty()) {
                report(message::file_not_found_named, upper_dos(in.args[k]));
                failed = true;
            }
        } else {
            paths.push_back(in.args[k]);
        }
        for (std::size_t p = 0; p < paths.size() && !output_stopped(); ++p) {
            int fd = open_input(paths[p]);
            if (fd < 0) {
                failed = true;
                continue;
            }
            std::string heading = "---------- " + upper_dos(paths[p]);
            if (!o.count) {
                put_line("");
                put_line(heading);
            }
            any = find_in(fd, o, heading) || any;
            host::close_file(fd);
        }
    }
    if (failed) {
        return 2;
    }
    return any ? 0 : 1;
}

// SORT [/R] [/+n] [[drive:][path]filename]
int sort_command(invocation& in) {
    bool reverse = in.take_switch('R').has_value();
    std::size_t column = 1;
    // "/+n" reaches the table as a switch whose letter is "+".
    if (auto from = in.take_switch('+')) {
        char* end = nullptr;
        long n = std::strtol(from->c_str(), &end, 10);
        if (from->empty() || *end != '\0' || n < 1) {
            report(message::invalid_switch, "/+" + *from);
            return 1;
        }
        column = static_cast<std::size_t>(n);
    }
    int fd = host::standard_input;
    if (!in.args.empty()) {
        fd = open_input(in.args[0]);
        if (fd < 0) {
            return 1;
        }
    } else if (is_own_output(host::standard_input)) {
        report(message::own_input);
        return 1;
    }
    text_input input(fd, true);
    while (input.read_more()) {
    }
    if (fd != host::standard_input) {
        host::close_file(fd);
    }
    if (break_requested()) {
        return 1;
    }
    const std::string_view text = input.text();
    auto folded = std::make_unique_for_overwrite<char[]>(text.size());
    for (std::size_t at = 0; at < text.size(); at += fold_block) {
        if (break_requested()) {
            return 1;
        }
        fold_case(text.data() + at, std::min(fold_block, text.size() - at), folded.get() + at);
    }
    std::vector<sort_line> lines;
    if (!split_lines(text, folded.get(), column, lines) ||
        !sort_stably(lines, key_order(folded.get(), reverse))) {
        return 1;
    }
    for (const auto& line : lines) {
        if (output_stopped()) {
            break;
        }
        put_bytes(text.substr(line.start, line.end - line.start));
        put_bytes("\r\n");
    }
    return 0;
}

} // namespace tovik::interpreter
