#include "host/listing_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "host/dos_drives.h"

namespace tovik::host {

namespace {

constexpr std::int64_t buffer_size = 64 * 1024;
// How far a block read for a step back reaches behind (and ahead of) its line.
constexpr std::int64_t step_back_reach = 8 * 1024;
constexpr int at_end = -1;
constexpr int failed = -2;

// The number of LF bytes, eight at a time: a byte of x is zero exactly
// where the text holds an LF, and each zero byte of x sets the high bit of
// its byte in `zero`.
std::int64_t count_line_ends(const char* text, std::size_t size) {
    constexpr std::uint64_t lfs = 0x0a0a0a0a0a0a0a0aULL;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    std::int64_t count = 0;
    std::size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + k, 8);
        const std::uint64_t x = word ^ lfs;
        const std::uint64_t zero = ~(((x & low7) + low7) | x | low7);
        // One bit a byte, summed into the top byte by the multiply.
        count += static_cast<std::int64_t>(((zero >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; k < size; ++k) {
        count += text[k] == '\n';
    }
    return count;
}

} // namespace

bool sequential_file::open(std::string_view dos_path) {
    close();
    auto host_path = dos_to_host(dos_path);
    if (!host_path) {
        return false;
    }
    unique_fd fd(::open(host_path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    fd_ = std::move(fd);
    host_path_ = *host_path;
    position_ = 0;
    size_ = info.st_size;
    line_ = 0;
    lines_ = -1;
    modified_ = info.st_mtim;
    changed_ = info.st_ctim;
    buffer_.resize(static_cast<std::size_t>(buffer_size));
    buffer_start_ = 0;
    buffer_fill_ = 0;
    return true;
}

// Loads the block of the file that holds offset. With `backward` a smaller
// block reaches a little behind offset and as far ahead of it: the steps
// back over a window and the reload of that window which follows then cost
// one short read, whatever the size of the listing. Nothing to load (offset
// at the end) leaves the block as it was, so that the lines before the end
// are still at hand for the steps back that follow.
bool sequential_file::fill_at(std::int64_t offset, bool backward) {
    const std::int64_t start =
        backward ? std::max<std::int64_t>(0, offset + 1 - step_back_reach) : offset;
    const std::int64_t wanted = backward ? 2 * step_back_reach : buffer_size;
    std::int64_t filled = 0;
    while (filled < wanted) {
        ssize_t n = pread(fd_.get(), buffer_.data() + filled,
                          static_cast<std::size_t>(wanted - filled), start + filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            buffer_fill_ = 0;
            return false;
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    if (filled > 0) {
        buffer_start_ = start;
        buffer_fill_ = filled;
    }
    return true;
}

int sequential_file::byte_at(std::int64_t offset, bool backward) {
    if (offset < buffer_start_ || offset >= buffer_start_ + buffer_fill_) {
        if (!fill_at(offset, backward)) {
            return failed;
        }
        if (offset < buffer_start_ || offset >= buffer_start_ + buffer_fill_) {
            return at_end;
        }
    }
    return static_cast<unsigned char>(buffer_[static_cast<std::size_t>(offset - buffer_start_)]);
}

read_status sequential_file::read_line(line_buffer line) {
    std::int32_t length = 0;
    return read_line(line, length);
}

// The line is copied straight from the block into the text, at most 255
// characters of it; the rest of a longer line is only passed over.
bool sequential_file::gather_line(char* out, gathered_line& line) {
    std::int64_t offset = position_;
    while (!line.ended) {
        if (offset < buffer_start_ || offset >= buffer_start_ + buffer_fill_) {
            if (!fill_at(offset, false)) {
                return false;
            }
            if (offset >= buffer_start_ + buffer_fill_) {
                break; // at the end of the file
            }
        }
        line.any = true;
        const char* here = buffer_.data() + (offset - buffer_start_);
        const auto available = static_cast<std::size_t>(buffer_start_ + buffer_fill_ - offset);
        const void* lf = std::memchr(here, '\n', available);
        const auto part =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - here) : available;
        const auto taken = std::min(part, line_capacity - line.kept);
        std::memcpy(out + line.kept, here, taken);
        line.kept += taken;
        line.bytes += static_cast<std::int64_t>(part);
        offset += static_cast<std::int64_t>(part);
        if (lf != nullptr) {
            line.ended = true;
            ++offset;
        }
    }
    line.next = offset;
    return true;
}

read_status sequential_file::read_line(line_buffer line, std::int32_t& length) {
    if (fd_.get() < 0) {
        return read_status::error;
    }
    char* const out = line.data();
    gathered_line got;
    if (!gather_line(out, got)) {
        return read_status::error;
    }
    if (!got.any) {
        lines_ = line_;
        return read_status::end_of_file;
    }
    std::size_t kept = got.kept;
    // The CR of a CR LF goes; one just past 255 characters is cut off anyway.
    if (got.ended && got.bytes > 0 && got.bytes <= line_capacity && out[kept - 1] == '\r') {
        --kept;
    }
    std::memset(out + kept, ' ', line_capacity - kept);
    while (kept > 0 && out[kept - 1] == ' ') {
        --kept;
    }
    length = static_cast<std::int32_t>(kept);
    position_ = got.next;
    ++line_;
    return read_status::ok;
}

// Once the end has been met, the lines are known: passing over to the end
// costs nothing while the file is unchanged. True when that was done.
bool sequential_file::skip_to_known_end(std::int64_t count) {
    if (lines_ < 0 || line_ + count != lines_) {
        return false;
    }
    if (unchanged()) {
        position_ = size_;
        line_ = lines_;
        return true;
    }
    // Changed since it was opened: what the block holds is stale too.
    lines_ = -1;
    buffer_fill_ = 0;
    return false;
}

// Whole blocks are passed over by counting their line ends; only in the
// block where the count runs out is each line end looked for. Leaves in
// `count` the line ends still wanted at the end of the file, and in
// `offset` where the passing stopped.
bool sequential_file::pass_line_ends(std::int64_t& offset, std::int64_t& count, bool& in_line) {
    while (count > 0) {
        if (offset < buffer_start_ || offset >= buffer_start_ + buffer_fill_) {
            if (!fill_at(offset, false)) {
                return false;
            }
            if (offset >= buffer_start_ + buffer_fill_) {
                break; // at the end of the file
            }
        }
        const char* here = buffer_.data() + (offset - buffer_start_);
        const auto available = static_cast<std::size_t>(buffer_start_ + buffer_fill_ - offset);
        const char* const end = here + available;
        const auto ends = count_line_ends(here, available);
        if (ends < count) {
            count -= ends;
            offset += static_cast<std::int64_t>(available);
            in_line = end[-1] != '\n';
            continue;
        }
        while (count > 0) {
            here = static_cast<const char*>(std::memchr(here, '\n', end - here)) + 1;
            --count;
        }
        offset += here - (end - available);
        in_line = false;
    }
    return true;
}

read_status sequential_file::skip_lines(std::int64_t count) {
    if (fd_.get() < 0) {
        return read_status::error;
    }
    if (skip_to_known_end(count)) {
        return read_status::ok;
    }
    const std::int64_t requested = count;
    std::int64_t offset = position_;
    bool in_line = false; // bytes passed since the last line end
    if (!pass_line_ends(offset, count, in_line)) {
        return read_status::error;
    }
    // A last line without a line end still counts.
    if (count == 1 && in_line) {
        count = 0;
    }
    if (count > 0) {
        return read_status::end_of_file;
    }
    line_ += requested;
    position_ = offset;
    return read_status::ok;
}

bool sequential_file::step_back() {
    if (fd_.get() < 0) {
        return false;
    }
    if (position_ == 0) {
        return true;
    }
    // The line read last ends just before position_, with or without its LF.
    std::int64_t scan = position_ - 1;
    int last = byte_at(scan, true);
    if (last == failed) {
        return false;
    }
    if (last == '\n') {
        --scan;
    }
    while (scan >= 0) {
        int c = byte_at(scan, true);
        if (c == failed) {
            return false;
        }
        if (c == '\n') {
            break;
        }
        --scan;
    }
    position_ = scan + 1;
    --line_;
    return true;
}

bool sequential_file::rewind() {
    if (fd_.get() < 0) {
        return false;
    }
    position_ = 0;
    line_ = 0;
    return true;
}

// The file as it was opened: its size and times have not moved.
bool sequential_file::unchanged() const {
    struct stat info {};
    return fstat(fd_.get(), &info) == 0 && info.st_size == size_ &&
           info.st_mtim.tv_sec == modified_.tv_sec && info.st_mtim.tv_nsec == modified_.tv_nsec &&
           info.st_ctim.tv_sec == changed_.tv_sec && info.st_ctim.tv_nsec == changed_.tv_nsec;
}

bool sequential_file::close_with_deletion() {
    if (fd_.get() < 0) {
        return false;
    }
    // A file without write permission is read-only, and DOS refuses to
    // delete a read-only file.
    struct stat info {};
    bool deletable = lstat(host_path_.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) != 0;
    fd_.reset();
    if (!deletable) {
        return false;
    }
    return unlink(host_path_.c_str()) == 0;
}

void sequential_file::close() {
    fd_.reset();
}

} // namespace tovik::host
