// DIR: the listing of a directory, in the usual DOS layout, wide, or bare
// (one name a line, as the browser reads it). A directory is read once,
// sorted once and written through the buffered output function, so that
// a directory of a million entries lists in seconds; an entry is looked at
// with stat() only when its size, date or kind is needed.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

#include "dos/codepage.h"
#include "host/dos_drives.h"
#include "host/file_system.h"
#include "host/name_lookup.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"

namespace tovik::interpreter {

namespace {

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

enum attribute : std::uint8_t {
    // One bit each, so a set of attributes fits in a byte and can be tested with masks.
    directory_attribute = 1,
    hidden_attribute = 2,
    system_attribute = 4,
    read_only_attribute = 8,
    archive_attribute = 16,
};

// One key of /O. The keys are compared in the order typed, and reverse turns round this key alone,
// not those after it.
struct sort_key {
    char letter; // G N E S D
    bool reverse;
};

// Filled in by read_options and only read after that. required and excluded are masks of attribute
// bits; an empty order leaves the entries as the directory gives them.
struct dir_options {
    bool bare = false;
    bool lower = false;
    bool recurse = false;
    bool wide = false;
    bool pause = false;
    // Without /A hidden and system entries are left out.
    std::uint8_t required = 0;
    std::uint8_t excluded = hidden_attribute | system_attribute;
    std::vector<sort_key> order;
    bool needs_details = false; // sizes and dates
};

// Zero stands for "no such attribute"; read_attribute_switch relies on that to refuse the letter.
std::uint8_t attribute_of_letter(char letter) {
    switch (upper_dos(letter)) {
    case 'D':
        return directory_attribute;
    case 'H':
        return hidden_attribute;
    case 'S':
        return system_attribute;
    case 'R':
        return read_only_attribute;
    case 'A':
        return archive_attribute;
    default:
        return 0;
    }
}

// "/A" with its letters: the attributes required, and after "-" those
// excluded. False, reported, for a letter that names no attribute.
bool read_attribute_switch(const std::string& attributes, dir_options& options) {
    // The letters replace the default rather than add to it, so a plain /A lists hidden and system
    // entries too.
    options.required = 0;
    options.excluded = 0;
    bool negate = false;
    for (char c : attributes) {
        if (c == '-') {
            negate = true;
            continue;
        }
        std::uint8_t bit = attribute_of_letter(c);
        if (bit == 0) {
            report(message::invalid_switch, "/A" + attributes);
            return false;
        }
        (negate ? options.excluded : options.required) |= bit;
        // A "-" holds for the next letter only: "-HS" puts hidden (2) in excluded and system (4)
        // in required.
        negate = false;
    }
    return true;
}

// "/O" with its letters, each key reversed after "-"; without letters,
// directories first and then by name. False, reported, for another letter.
bool read_order_switch(const std::string& order, dir_options& options) {
    // G and N are also the pair that streamable() looks for, so a bare listing with a plain /O can
    // be streamed.
    std::string letters = order.empty() ? "GN" : order;
    bool reverse = false;
    for (char c : letters) {
        char letter = upper_dos(c);
        if (letter == '-') {
            reverse = true;
            continue;
        }
        if (std::string_view("GNESD").find(letter) == std::string_view::npos) {
            report(message::invalid_switch, "/O" + order);
            return false;
        }
        // "-SN" gives S reversed and then N forwards: the largest first, and equal sizes by name.
        options.order.push_back({letter, reverse});
        reverse = false;
    }
    return true;
}

// Gathers the switches into options. False means that a bad /A or /O has already been reported, so
// the caller only has to return its exit code.
bool read_options(invocation& in, dir_options& options) {
    options.bare = in.take_switch('B').has_value();
    options.lower = in.take_switch('L').has_value();
    options.recurse = in.take_switch('S').has_value();
    options.wide = in.take_switch('W').has_value();
    options.pause = in.take_switch('P').has_value();
    in.take_switch('-'); // "/-P" and the like: the default anyway
    if (auto attributes = in.take_switch('A');
        attributes && !read_attribute_switch(*attributes, options)) {
        return false;
    }
    if (auto order = in.take_switch('O'); order && !read_order_switch(*order, options)) {
        return false;
    }
    // A bare listing shows neither size nor date and so saves a stat() for each entry, unless the
    // order itself needs one of them. This must come after /O has been read.
    options.needs_details = !options.bare;
    for (const auto& key : options.order) {
        if (key.letter == 'S' || key.letter == 'D') {
            options.needs_details = true;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reading a directory
// ---------------------------------------------------------------------------

struct listed_entry {
    std::string name; // the DOS name
    // Stays 0 for a directory, and for an entry whose details were not needed or could not be had.
    std::uint64_t size = 0;
    // Seconds since the epoch, as stat() gives them; 0 when not looked up.
    std::int64_t modified = 0;
    std::uint8_t attributes = 0;
};

// What read_directory collects. The subdirectories are kept apart from the entries because the
// walk of /S also goes through directories that the pattern or the attributes leave out of the
// listing.
struct listed_directory {
    std::vector<listed_entry> entries;
    std::vector<std::pair<std::string, std::string>> subdirectories; // DOS and host names, for /S
};

// Every required bit must be set and no excluded one. With /AD-H, required is 1 and excluded 2: a
// plain directory (1) passes, a hidden one (3) fails the second test and a file (16) the first.
bool wanted(const dir_options& options, std::uint8_t attributes) {
    return (attributes & options.required) == options.required &&
           (attributes & options.excluded) == 0;
}

// What is known of an entry before its DOS name decides whether it is listed.
struct candidate {
    std::string host_name;
    std::uint8_t attributes = 0;
    bool have_info = false;
    host::file_status info;
};

// Looks at an entry by name: what a link leads to, else the link itself.
bool look_at(int fd, const char* host_name, candidate& c) {
    auto info = host::status_at(fd, host_name);
    if (!info) {
        info = host::link_status_at(fd, host_name);
    }
    if (info) {
        c.info = *info;
    }
    return info.has_value();
}

class directory_reader {
  public:
    directory_reader(int fd, std::string_view pattern, const dir_options& options,
                     listed_directory& listing)
        : fd_(fd), pattern_(pattern), all_(matches_every_name(pattern)),
          read_only_matters_(((options.required | options.excluded) & read_only_attribute) != 0),
          options_(options), listing_(listing) {}

    // Lists the entry when its name matches and its attributes are wanted.
    void consider(candidate& c, std::string name) {
        if (!all_ && !matches_pattern(pattern_, name)) {
            return;
        }
        if (read_only_matters_) {
            if (auto own = host::link_status_at(fd_, c.host_name.c_str());
                own && !own->is_link() && is_read_only(*own)) {
                c.attributes |= read_only_attribute;
            }
        }
        if (!wanted(options_, c.attributes)) {
            return;
        }
        listed_entry entry;
        entry.name = std::move(name);
        entry.attributes = c.attributes;
        if (options_.needs_details) {
            if (!c.have_info) {
                c.have_info = look_at(fd_, c.host_name.c_str(), c);
            }
            if (c.have_info) {
                bool is_directory = (c.attributes & directory_attribute) != 0;
                entry.size = is_directory ? 0 : c.info.size;
                entry.modified = c.info.modified.seconds;
            }
        }
        listing_.entries.push_back(std::move(entry));
    }

  private:
    int fd_;
    std::string_view pattern_;
    bool all_;
    bool read_only_matters_;
    const dir_options& options_;
    listed_directory& listing_;
};

// The kind of an entry from its d_type; a link, or a name the directory
// does not type, is looked at with stat(), and a link shows what it points
// to, as the entry it stands for.
struct entry_kind_info {
    bool is_directory = false;
    bool is_file = false;
    bool is_link = false;
};

entry_kind_info kind_of(int fd, const char* host_name, host::file_kind type, candidate& c) {
    entry_kind_info kind;
    kind.is_directory = type == host::file_kind::directory;
    kind.is_file = type == host::file_kind::regular;
    kind.is_link = type == host::file_kind::link;
    if (type == host::file_kind::unknown || kind.is_link) {
        c.have_info = look_at(fd, host_name, c);
        if (type == host::file_kind::unknown) {
            auto own = host::link_status_at(fd, host_name);
            kind.is_link = own && own->is_link();
        }
        kind.is_directory = c.have_info && c.info.is_directory();
        kind.is_file = c.have_info && (c.info.is_regular() || c.info.is_link());
    }
    return kind;
}

// The directory's file descriptor, for looking at entries by name.
host::unique_fd open_directory(const std::string& host_dir) {
    return host::unique_fd(host::open_file(host_dir, host::for_reading | host::only_a_directory));
}

bool read_directory(const std::string& host_dir, std::string_view pattern, bool with_dots,
                    const dir_options& options, listed_directory& listing) {
    auto names = host::dos_directory::read(host_dir);
    if (!names) {
        return false;
    }
    host::unique_fd dir = open_directory(host_dir);
    int fd = dir.get();
    bool all = matches_every_name(pattern);
    directory_reader reader(fd, pattern, options, listing);
    candidate c;
    auto take = [&](std::string_view host_name, host::file_kind type, std::string dos_name) {
        bool dots = host_name == "." || host_name == "..";
        c.host_name = host_name;
        c.have_info = false;
        entry_kind_info kind = kind_of(fd, c.host_name.c_str(), type, c);
        if (options.recurse && kind.is_directory && !dots && !kind.is_link) {
            listing.subdirectories.emplace_back(dos_name, host_name);
        }
        c.attributes = kind.is_directory ? directory_attribute : 0;
        if (kind.is_file) {
            c.attributes |= archive_attribute;
        }
        if (host_name[0] == '.' && !dots) {
            c.attributes |= hidden_attribute;
        }
        if ((c.attributes & (hidden_attribute | system_attribute)) & options.excluded) {
            return;
        }
        reader.consider(c, std::move(dos_name));
    };
    if (with_dots && all) {
        take(".", host::file_kind::directory, ".");
        take("..", host::file_kind::directory, "..");
    }
    for (std::size_t k = 0; k < names->size(); ++k) {
        host::dos_directory::entry e = names->at(k);
        take(e.host_name(), host::kind_of_listed(e.type), e.dos_name());
    }
    return true;
}

// The browser's listing (bare, directories first or not, by name): written
// straight from the directory's names, which are already in name order, so
// that a large directory costs little more memory than its names.
enum class streamed { done, unreadable, not_streamable };

// When the listing can be written so, whether the directories come first
// (/OGN) or not (/ON); empty when it cannot.
std::optional<bool> streamed_order(const dir_options& options) {
    if (!options.bare || options.recurse ||
        ((options.required | options.excluded) & read_only_attribute) != 0) {
        return std::nullopt;
    }
    auto by_name = [](const sort_key& key) { return key.letter == 'N' && !key.reverse; };
    if (options.order.size() == 1 && by_name(options.order[0])) {
        return false;
    }
    if (options.order.size() == 2 && options.order[0].letter == 'G' && !options.order[0].reverse &&
        by_name(options.order[1])) {
        return true;
    }
    return std::nullopt;
}

streamed stream_bare_listing(const std::string& host_dir, std::string_view pattern,
                             const dir_options& options, bool directories_first, bool& found_any) {
    auto names = host::dos_directory::read(host_dir);
    if (!names) {
        return streamed::unreadable;
    }
    host::unique_fd dir = open_directory(host_dir);
    bool all = matches_every_name(pattern);
    candidate c;
    names->for_each_in_order(
        directories_first, [&](const host::dos_directory::entry& e, bool directories_pass) {
            entry_kind_info kind;
            host::file_kind type = host::kind_of_listed(e.type);
            if (type == host::file_kind::directory || type == host::file_kind::regular) {
                kind.is_directory = type == host::file_kind::directory;
                kind.is_file = !kind.is_directory;
            } else {
                kind = kind_of(dir.get(), e.host_name().c_str(), type, c);
            }
            if (directories_first && kind.is_directory != directories_pass) {
                return true;
            }
            std::uint8_t a = kind.is_directory ? directory_attribute : 0;
            if (kind.is_file) {
                a |= archive_attribute;
            }
            if (e.dotted()) {
                a |= hidden_attribute;
            }
            if (!wanted(options, a)) {
                return true;
            }
            if (!all || !options.lower) {
                std::string name = e.dos_name();
                if (!all && !matches_pattern(pattern, name)) {
                    return true;
                }
                found_any = true;
                put_line(options.lower ? e.key : std::string_view(name));
            } else {
                // The key is the DOS name in DOS lower case.
                found_any = true;
                put_line(e.key);
            }
            return !output_stopped();
        });
    return streamed::done;
}

// Sorts in place by the keys of /O. Without keys only "." and ".." move, and the rest keep their
// places.
void sort_entries(std::vector<listed_entry>& entries, const std::vector<sort_key>& order) {
    if (order.empty()) {
        // The directory's own order, but "." and ".." first, as DOS has them.
        std::stable_partition(entries.begin(), entries.end(), [](const listed_entry& e) {
            return e.name == "." || e.name == "..";
        });
        return;
    }
    // The first key that tells two entries apart decides. c is negative when a comes first, and a
    // reversed key only swaps that sign, so equal entries still go on to the next key.
    auto before = [&order](const listed_entry& a, const listed_entry& b) {
        for (const auto& key : order) {
            int c = 0;
            switch (key.letter) {
            case 'G': {
                bool a_dir = (a.attributes & directory_attribute) != 0;
                bool b_dir = (b.attributes & directory_attribute) != 0;
                // A directory counts as smaller than a file, so G puts directories first and "-G"
                // puts them last.
                c = a_dir == b_dir ? 0 : (a_dir ? -1 : 1);
                break;
            }
            case 'N':
                c = compare_ignoring_case(a.name, b.name);
                break;
            case 'E':
                c = compare_ignoring_case(extension_of(a.name), extension_of(b.name));
                break;
            case 'S':
                c = a.size == b.size ? 0 : (a.size < b.size ? -1 : 1);
                break;
            case 'D':
                c = a.modified == b.modified ? 0 : (a.modified < b.modified ? -1 : 1);
                break;
            default:
                break;
            }
            if (c != 0) {
                return key.reverse ? c > 0 : c < 0;
            }
        }
        // Settles ties by name, so that the result does not depend on std::sort, which may reorder
        // equal entries. With /OS, two files of 10 bytes come out in name order.
        return compare_names(a.name, b.name) < 0;
    };
    std::sort(entries.begin(), entries.end(), before);
}

// ---------------------------------------------------------------------------
// Writing the listing
// ---------------------------------------------------------------------------

std::string with_commas(std::uint64_t number) {
    std::string digits = std::to_string(number);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three: for 1234567 that is
        // at i = 1 (six left) and i = 4 (three left), giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string right_aligned(std::string text, std::size_t width) {
    // A text too long for its column is kept whole, since a shifted column does less harm than a
    // cut number.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The date and time as DOS 6.22 shows them: "01-03-27   9:05p".
std::string date_and_time(std::int64_t seconds) {
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&when, &local);
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d  %2d:%02d%c", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, hour, local.tm_min, local.tm_hour < 12 ? 'a' : 'p');
    return text;
}

// A name in DOS's two columns, eight for the name and three for the
// extension ("README   TXT"); a name that does not fit them is written
// whole, at least as wide.
std::string name_columns(const std::string& name) {
    std::string columns = name;
    if (name != "." && name != "..") {
        std::size_t dot = name.rfind('.');
        std::string base = name.substr(0, dot);
        std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
        if (base.size() <= 8 && extension.size() <= 3 && base.find('.') == std::string::npos) {
            base.resize(8, ' ');
            columns = base + ' ' + extension;
        }
    }
    columns.resize(std::max<std::size_t>(columns.size(), 12), ' ');
    return columns;
}

struct totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t directories = 0;
};

// Adds to sum without clearing it. "." and ".." count as directories when they are listed.
void add_to(totals& sum, const std::vector<listed_entry>& entries) {
    for (const auto& entry : entries) {
        if (entry.attributes & directory_attribute) {
            ++sum.directories;
        } else {
            ++sum.files;
            sum.bytes += entry.size;
        }
    }
}

void put_file_totals(const totals& sum) {
    put_message(message::file_totals, right_aligned(std::to_string(sum.files), 9),
                right_aligned(with_commas(sum.bytes), 14));
}

void put_bytes_free(const std::string& host_dir) {
    std::uint64_t free_bytes = host::free_bytes(host_dir).value_or(0);
    put_message(message::bytes_free, right_aligned(with_commas(free_bytes), 32));
}

void put_entries(const std::vector<listed_entry>& entries, const dir_options& options,
                 const std::string& dos_dir) {
    if (options.bare) {
        for (const auto& entry : entries) {
            if (output_stopped()) {
                return;
            }
            if (options.recurse) {
                put_line(options.lower ? lower_dos(join_dos(dos_dir, entry.name))
                                       : join_dos(dos_dir, entry.name));
            } else {
                put_line(options.lower ? lower_dos(entry.name) : entry.name);
            }
        }
        return;
    }
    if (options.wide) {
        // Five names a line, each in a column of sixteen: "[DIR]" and
        // "NAME.EXT".
        constexpr std::size_t per_line = 5;
        constexpr std::size_t width = 16;
        std::string line;
        std::size_t in_line = 0;
        for (const auto& entry : entries) {
            std::string name = options.lower ? lower_dos(entry.name) : entry.name;
            if (entry.attributes & directory_attribute) {
                name = "[" + name + "]";
            }
            if (++in_line < per_line) {
                name.resize(std::max(width, name.size() + 1), ' ');
                line += name;
            } else {
                line += name;
                put_line(line);
                line.clear();
                in_line = 0;
            }
            if (output_stopped()) {
                return;
            }
        }
        if (!line.empty()) {
            put_line(line.substr(0, line.find_last_not_of(' ') + 1));
        }
        return;
    }
    for (const auto& entry : entries) {
        if (output_stopped()) {
            return;
        }
        std::string line = name_columns(options.lower ? lower_dos(entry.name) : entry.name);
        if (entry.attributes & directory_attribute) {
            line += " <DIR>         ";
        } else {
            line += right_aligned(with_commas(entry.size), 14);
            line += ' ';
        }
        line += date_and_time(entry.modified);
        put_line(line);
    }
}

void put_header(std::string_view dos_dir) {
    put_line(message_text(message::directory_of, dos_dir));
    put_line("");
    page_continues_in(dos_dir);
}

// How list_tree ended. stopped is handed up through every level and ends the whole walk;
// unreadable counts only for the directory the user named.
enum class listed { complete, stopped, unreadable };

// Lists one directory and, with /S, the tree below it; a directory below
// that cannot be read is passed over.
// dos_dir is the DOS spelling of host_dir, handed down so that a deep tree
// is not spelt out from its root again for every directory in it.
listed list_tree(const std::string& host_dir, const std::string& dos_dir, std::string_view pattern,
                 const dir_options& options, totals& sum, bool& found_any) {
    if (auto directories_first = streamed_order(options)) {
        if (stream_bare_listing(host_dir, pattern, options, *directories_first, found_any) ==
            streamed::unreadable) {
            return listed::unreadable;
        }
        return output_stopped() ? listed::stopped : listed::complete;
    }
    bool root = dos_dir.size() == 3 && dos_dir[1] == ':';
    listed_directory listing;
    if (!read_directory(host_dir, pattern, !options.bare && !root, options, listing)) {
        return listed::unreadable;
    }
    sort_entries(listing.entries, options.order);
    if (!listing.entries.empty()) {
        found_any = true;
        if (!options.bare && options.recurse) {
            put_header(dos_dir);
        }
        put_entries(listing.entries, options, dos_dir);
        totals here;
        add_to(here, listing.entries);
        if (!options.bare && options.recurse) {
            put_file_totals(here);
            put_line("");
        }
        sum.files += here.files;
        sum.bytes += here.bytes;
        sum.directories += here.directories;
    }
    if (output_stopped()) {
        return listed::stopped;
    }
    if (options.recurse) {
        // Free the entries before going down: a wide tree is deep too.
        listing.entries = {};
        std::vector<std::pair<std::string, std::string>> below = std::move(listing.subdirectories);
        std::sort(below.begin(), below.end(),
                  [](const auto& a, const auto& b) { return compare_names(a.first, b.first) < 0; });
        for (const auto& [dos_name, host_name] : below) {
            std::string child = host::join_host(host_dir, host_name);
            if (list_tree(child, join_dos(dos_dir, dos_name), pattern, options, sum, found_any) ==
                listed::stopped) {
                return listed::stopped;
            }
        }
    }
    return listed::complete;
}

// What a DIR argument names: a directory and a pattern in it.
struct listing_target {
    std::string host_dir;
    std::string pattern;
};

// Empty when the directory part does not exist or is not a directory; list_path reports that.
std::optional<listing_target> resolve_target(std::string_view path) {
    std::string directory;
    std::string pattern = "*";
    char letter = drive_letter_of(path);
    // An empty path, one ending in a backslash and a bare drive such as "C:" name no file, so the
    // whole directory is listed.
    if (path.empty() || path.back() == '\\' || (letter != 0 && path.size() == 2)) {
        directory = path.empty() ? "." : std::string(path);
    } else if (auto whole = has_wildcards(path) ? std::nullopt : host_path_of(path);
               whole && kind_of_host(*whole) == entry_kind::directory) {
        // A path without wildcards that names a directory lists what is in it, not its own entry.
        return listing_target{*whole, "*"};
    } else {
        split_path parts = split_last_name(path);
        directory = directory_path(parts.directory);
        pattern = parts.name;
        // A name given without an extension lists that name with any
        // extension, as DIR does on DOS: "dir readme" shows README.TXT.
        if (pattern.find('.') == std::string::npos) {
            pattern += ".*";
        }
    }
    auto host_dir = host_path_of(directory);
    if (!host_dir || kind_of_host(*host_dir) != entry_kind::directory) {
        return std::nullopt;
    }
    return listing_target{*host_dir, pattern};
}

// How the listing of one path given to DIR came out.
enum class path_listing { done, failed, stopped };

// Lists one path given to DIR: its heading, its entries and its totals, or
// the message that says why it cannot be listed.
path_listing list_path(const std::string& path, const dir_options& options) {
    if (!drive_is_known(path)) {
        report(message::invalid_drive);
        return path_listing::failed;
    }
    auto target = resolve_target(path);
    if (!target) {
        report(message::path_not_found);
        return path_listing::failed;
    }
    std::string dos_dir = host::host_to_dos(target->host_dir).value_or(target->host_dir);
    page_continues_in(dos_dir);
    if (!options.bare) {
        // DOS 6.22's heading: a blank line, the volume, its serial number.
        char drive = drive_letter_of(dos_dir);
        put_line("");
        put_message(message::no_label, std::string(1, drive));
        if (auto serial = volume_serial(drive)) {
            put_message(message::serial_number, *serial);
        }
        if (options.recurse) {
            put_line("");
        } else {
            put_header(dos_dir);
        }
    }
    totals sum;
    bool found_any = false;
    listed outcome = list_tree(target->host_dir, dos_dir, target->pattern, options, sum, found_any);
    if (outcome == listed::stopped) {
        return path_listing::stopped;
    }
    if (outcome == listed::unreadable) {
        report(message::access_denied);
        return path_listing::failed;
    }
    if (!found_any) {
        report(message::file_not_found);
        return path_listing::failed;
    }
    if (!options.bare) {
        if (options.recurse) {
            put_line(message_text(message::total_files_listed));
        }
        put_file_totals(sum);
        put_bytes_free(target->host_dir);
    }
    return path_listing::done;
}

} // namespace

int dir_command(invocation& in) {
    dir_options options;
    if (!read_options(in, options)) {
        return 1;
    }
    set_paging(options.pause, message::press_any_key);
    path_listing outcome = list_path(in.args.empty() ? std::string() : in.args[0], options);
    set_paging(false);
    return outcome == path_listing::done ? 0 : 1;
}

} // namespace tovik::interpreter
