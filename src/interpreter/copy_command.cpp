// COPY: files into a directory, a pattern of names or one file; sources
// joined by "+"; copies from and to the devices.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "dos/codepage.h"
#include "host/dos_drives.h"
#include "host/file_system.h"
#include "host/name_lookup.h"
#include "host/system.h"
#include "interpreter/command_line.h"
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

void report_copied(int copied) {
    std::string count = std::to_string(copied);
    put_message(message::files_copied,
                std::string(count.size() < 9 ? 9 - count.size() : 0, ' ') + count);
}

int refuse_copy(message why) {
    report(why);
    report_copied(0);
    return 1;
}

// The files (not directories) a source names. False, reported, when there
// are none.
bool find_files(std::string_view source, std::vector<found_entry>& files) {
    std::size_t first = files.size();
    search result = find_entries(source, files);
    // The file this command's messages go to is no source: named alone it
    // is refused, in a pattern it is passed over.
    if (std::any_of(files.begin() + static_cast<std::ptrdiff_t>(first), files.end(),
                    [](const found_entry& e) { return is_own_output(e.host_path); })) {
        if (!has_wildcards(source)) {
            refuse_copy(message::copied_onto_itself);
            return false;
        }
        std::erase_if(files, [](const found_entry& e) { return is_own_output(e.host_path); });
    }
    std::erase_if(files, [](const found_entry& e) { return e.is_directory; });
    if (files.empty()) {
        report_search(result == search::found ? search::none : result, message::file_not_found);
        report_copied(0);
        return false;
    }
    return true;
}

// Where copies of files go: into a directory under their own names, under
// a pattern of new names, or into one file.
struct copy_destination {
    std::string directory;
    std::string file;
    split_path pattern;
    bool by_pattern = false;
};

// False, reported, when the destination's drive or directory is missing.
bool destination_reachable(const std::string& destination) {
    if (auto why = unreachable(destination)) {
        refuse_copy(*why);
        return false;
    }
    return true;
}

// False, reported, when the destination cannot take the copies.
bool find_destination(const std::string& destination, copy_destination& into) {
    if (!destination_reachable(destination)) {
        return false;
    }
    into.pattern = split_last_name(destination);
    into.by_pattern = has_wildcards(into.pattern.name);
    if (auto host_path = host_path_of(destination);
        !into.by_pattern && host_path && kind_of_host(*host_path) == entry_kind::directory) {
        into.directory = *host_path;
    } else if (!into.by_pattern) {
        auto create = host_path_for_create(destination);
        if (!create) {
            refuse_copy(message::path_not_found);
            return false;
        }
        into.file = *create;
    }
    return true;
}

// The host file a source is copied to; none when a new name made from the
// pattern has no directory to go in.
std::optional<std::string> copy_target(const found_entry& source, const copy_destination& into) {
    if (!into.directory.empty()) {
        return host::join_host(into.directory, source.host_name);
    }
    if (into.by_pattern) {
        std::string new_name = apply_rename_pattern(into.pattern.name, source.dos_name);
        return host_path_for_create(join_dos(into.pattern.directory, new_name));
    }
    return into.file;
}

// Files copied one after the other, and how it went so far.
struct file_copies {
    bool several = false; // each source is named as it is copied
    replacing replace;
    int copied = 0;
    int status = 0;
    bool disk_full = false; // nothing more can be written
};

void note_failure(message failure, file_copies& run) {
    report(failure);
    run.status = 1;
    run.disk_full = failure == message::insufficient_space;
}

void copy_one(const found_entry& source, const std::string& target, file_copies& run) {
    if (same_entry(source.host_path, target)) {
        report(message::copied_onto_itself);
        run.status = 1;
        return;
    }
    if (!run.replace.may_replace(target)) {
        return;
    }
    if (run.several) {
        put_line(source.dos_name);
    }
    if (is_read_only(target)) {
        note_failure(message::access_denied, run);
        return;
    }
    message failure = message::access_denied;
    if (copy_file(source.host_path, target, failure)) {
        ++run.copied;
    } else if (!break_requested()) {
        note_failure(failure, run);
    }
}

// True, reported, when files to be joined into one include that file
// after the first, as DOS refuses it. Joined into the first source, the
// others are added to it.
bool joins_into_a_source(const std::vector<found_entry>& sources, const std::string& file) {
    for (std::size_t k = 1; k < sources.size(); ++k) {
        if (same_entry(sources[k].host_path, file)) {
            report(message::copied_onto_itself);
            return true;
        }
    }
    return false;
}

// Adds a file's bytes to the end of a new file. False, reported unless at
// Ctrl-C, when they could not be read or written whole.
bool add_file(const std::string& host_path, const whole_file& out, file_copies& run) {
    message failure = message::access_denied;
    int in = open_for_reading(host_path, failure);
    if (in < 0) {
        note_failure(failure, run);
        return false;
    }
    int error = 0;
    bool added = copy_bytes(in, out.fd(), out.is_new_file(), error);
    host::close_file(in);
    if (!added && !break_requested()) {
        note_failure(error == 0 ? message::access_denied : failure_of(error), run);
    }
    return added;
}

// Several files joined into one, as DOS joins the files of a pattern
// copied to one name: the whole joined file, or nothing.
void join_files(const std::vector<found_entry>& sources, const std::string& file,
                file_copies& run) {
    if (joins_into_a_source(sources, file)) {
        run.status = 1;
        return;
    }
    if (!same_entry(sources[0].host_path, file) && !run.replace.may_replace(file)) {
        return;
    }
    if (is_read_only(file)) {
        note_failure(message::access_denied, run);
        return;
    }
    whole_file out;
    if (!out.open(file)) {
        note_failure(failure_of(errno), run);
        return;
    }
    for (const auto& source : sources) {
        if (output_stopped()) {
            return;
        }
        put_line(source.dos_name);
        if (!add_file(source.host_path, out, run)) {
            return;
        }
    }
    if (!out.commit()) {
        note_failure(failure_of(errno), run);
        return;
    }
    run.copied = 1;
}

// One file, or a pattern of files, copied into a directory, a pattern of
// new names or one file (into which several sources are joined, as DOS
// does).
int copy_files(const std::string& source_arg, const std::string& destination,
               const replacing& replace) {
    std::string source_path = source_arg;
    if (!has_wildcards(source_path)) {
        auto host_path = host_path_of(source_path);
        if (host_path && kind_of_host(*host_path) == entry_kind::directory) {
            source_path = join_dos(source_path, "*.*");
        }
    }
    std::vector<found_entry> sources;
    copy_destination into;
    if (!find_files(source_path, sources) || !find_destination(destination, into)) {
        return 1;
    }
    file_copies run;
    run.several = has_wildcards(source_path) || sources.size() > 1;
    run.replace = replace;
    if (!into.file.empty() && run.several) {
        join_files(sources, into.file, run);
    } else {
        for (const auto& source : sources) {
            if (output_stopped() || run.disk_full) {
                break;
            }
            auto target = copy_target(source, into);
            if (!target) {
                report(message::path_not_found);
                run.status = 1;
                continue;
            }
            copy_one(source, *target, run);
        }
    }
    if (break_requested()) {
        return 1;
    }
    report_copied(run.copied);
    return run.copied == 0 ? 1 : run.status;
}

// ---- Joining files, and the devices ----

struct copy_plan {
    std::vector<std::string> sources;
    std::optional<std::string> destination;
    bool joined = false; // sources given with "+"
};

// A word parted at each "+", the "+" kept as a piece of its own.
std::vector<std::string> plus_pieces(const std::string& arg) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (true) {
        std::size_t plus = arg.find('+', at);
        pieces.push_back(arg.substr(at, plus == std::string::npos ? plus : plus - at));
        if (plus == std::string::npos) {
            return pieces;
        }
        pieces.emplace_back("+");
        at = plus + 1;
    }
}

// Takes one piece of the words into the plan: a "+", a source or the
// destination. False, reported, when the words make no copy.
bool take_piece(const std::string& piece, bool quoted, bool& pending, copy_plan& plan) {
    if (piece.empty()) {
        return true;
    }
    if (piece == "+" && !quoted) {
        if (plan.sources.empty() || plan.destination) {
            report(message::syntax_error);
            return false;
        }
        pending = true;
        plan.joined = true;
    } else if (plan.sources.empty() || pending) {
        plan.sources.push_back(piece);
        pending = false;
    } else if (!plan.destination) {
        plan.destination = piece;
    } else {
        report(message::too_many_parameters, piece);
        return false;
    }
    return true;
}

// Reads the sources joined by "+" ("a+b", "a + b", "a+ b") and the
// destination from the words. A quoted word is one name whatever "+" it
// holds, and so is the word after the sources, the destination: no DOS
// name holds a "+", so such a name is refused where it is looked up.
bool plan_copy(const invocation& in, copy_plan& plan) {
    bool pending = false;
    for (std::size_t k = 0; k < in.args.size(); ++k) {
        const std::string& arg = in.args[k];
        bool quoted = k < in.quoted.size() && in.quoted[k];
        bool after_sources = !plan.sources.empty() && !pending && !plan.destination;
        if (after_sources && !arg.empty() && arg[0] != '+') {
            plan.destination = arg;
            continue;
        }
        bool one_name = quoted || arg.find('+') == std::string::npos;
        for (const auto& piece : one_name ? std::vector<std::string>{arg} : plus_pieces(arg)) {
            if (!take_piece(piece, quoted, pending, plan)) {
                return false;
            }
        }
    }
    if (plan.sources.empty()) {
        report(message::parameter_missing);
        return false;
    }
    return true;
}

struct copy_input {
    std::string shown;
    std::string host_path;
    dos_device device = dos_device::none;
    std::string console_text;
};

// Writes one source into `out`: a text source up to its first Ctrl-Z.
bool copy_input_into(const copy_input& input, int out, bool as_text, bool to_file, int& error) {
    if (input.device == dos_device::console) {
        return write_all(out, input.console_text, error);
    }
    if (input.device == dos_device::null) {
        return true;
    }
    // Never waits in open(): a FIFO or a device among the sources is refused.
    message failure = message::file_not_found;
    int in = open_for_reading(input.host_path, failure);
    if (in < 0) {
        error = failure == message::access_denied ? EACCES : ENOENT;
        return false;
    }
    if (!as_text && to_file) {
        bool copied = copy_bytes(in, out, true, error);
        host::close_file(in);
        return copied;
    }
    bool written = true;
    read_end end = read_all(
        in, [] { return !break_requested(); },
        [&](std::string_view block) {
            std::size_t stop = as_text ? block.find('\x1a') : std::string_view::npos;
            written = write_all(out, block.substr(0, stop), error);
            return written && stop == std::string_view::npos;
        });
    if (end == read_end::failed) {
        error = EIO;
    }
    host::close_file(in);
    return end != read_end::failed && written && !break_requested();
}

// The sources in the order given, the files of a pattern in the order of
// their names. False, reported, when one names no file.
bool gather_inputs(const copy_plan& plan, std::vector<copy_input>& inputs) {
    for (const auto& source : plan.sources) {
        if (dos_device device = device_of(source); device != dos_device::none) {
            inputs.push_back({upper_dos(source), "", device, ""});
            continue;
        }
        std::vector<found_entry> found;
        if (!find_files(source, found)) {
            return false;
        }
        for (auto& entry : found) {
            inputs.push_back({entry.dos_name, entry.host_path, dos_device::none, ""});
        }
    }
    return true;
}

// Where joined sources, or copies to a device, go.
struct copy_output {
    std::string host_path; // when it is no device
    dos_device device = dos_device::none;
    bool append = false; // the first source is the destination, added to
};

// The host file a destination on a drive names. False, reported, when
// there is none to write.
bool find_output_file(const std::string& destination, const std::vector<copy_input>& inputs,
                      std::string& target) {
    if (!destination_reachable(destination)) {
        return false;
    }
    split_path parts = split_last_name(destination);
    auto host_path = host_path_of(destination);
    std::optional<std::string> create;
    if (has_wildcards(parts.name)) {
        create = host_path_for_create(
            join_dos(parts.directory, apply_rename_pattern(parts.name, inputs[0].shown)));
    } else if (host_path && kind_of_host(*host_path) == entry_kind::directory) {
        // Into a directory under the first source's name; a device has no
        // name to give.
        if (inputs[0].device == dos_device::none) {
            const std::string& first = inputs[0].host_path;
            create = host::join_host(*host_path, std::filesystem::path(first).filename().string());
        }
    } else {
        create = host_path_for_create(destination);
    }
    if (!create) {
        refuse_copy(inputs[0].device == dos_device::none ? message::path_not_found
                                                         : message::access_denied);
        return false;
    }
    target = *create;
    return true;
}

// Without a destination the sources are added to the first, as on DOS.
bool find_output(const copy_plan& plan, const std::vector<copy_input>& inputs,
                 copy_output& output) {
    if (plan.destination) {
        output.device = device_of(*plan.destination);
        return output.device != dos_device::none ||
               find_output_file(*plan.destination, inputs, output.host_path);
    }
    if (inputs[0].device == dos_device::none && plan.joined) {
        output.host_path = inputs[0].host_path;
        return true;
    }
    refuse_copy(message::copied_onto_itself);
    return false;
}

// False, reported, when nothing is to be written: a source would be lost
// before it is read, or the file there is to be left alone.
bool may_write_output(const copy_plan& plan, const std::vector<copy_input>& inputs,
                      copy_output& output, replacing& replace) {
    bool to_file = output.device == dos_device::none;
    output.append = to_file && inputs[0].device == dos_device::none &&
                    same_entry(inputs[0].host_path, output.host_path);
    if (output.append && !plan.joined) {
        refuse_copy(message::copied_onto_itself);
        return false;
    }
    for (std::size_t k = output.append ? 1 : 0; k < inputs.size(); ++k) {
        if (to_file && inputs[k].device == dos_device::none &&
            same_entry(inputs[k].host_path, output.host_path)) {
            refuse_copy(message::copied_onto_itself);
            return false;
        }
    }
    if (to_file) {
        if (!output.append && !replace.may_replace(output.host_path)) {
            report_copied(0);
            return false;
        }
        if (is_read_only(output.host_path)) {
            refuse_copy(message::access_denied);
            return false;
        }
    }
    return true;
}

// What the console gives for each CON among the sources, read before
// anything is written. False at Ctrl-C.
bool read_console_inputs(std::vector<copy_input>& inputs) {
    for (auto& input : inputs) {
        if (input.device == dos_device::console) {
            flush_output();
            auto text = read_console();
            if (!text) {
                return false;
            }
            input.console_text = std::move(*text);
        }
    }
    return true;
}

// Where the bytes go: a device, or a new file that replaces the
// destination once it is whole. -1, with errno set, when there is none.
int open_output(const copy_output& output, whole_file& file) {
    if (output.device == dos_device::console) {
        return console_output();
    }
    if (output.device == dos_device::null) {
        return host::open_file("/dev/null", host::for_writing);
    }
    return file.open(output.host_path) ? file.fd() : -1;
}

// Writes every source, the destination's own text too when the others are
// added to it.
bool write_inputs(const copy_plan& plan, const std::vector<copy_input>& inputs,
                  const copy_output& output, const whole_file& file, int out, bool as_text,
                  int& error) {
    bool several = plan.joined || inputs.size() > 1;
    bool ok = true;
    for (std::size_t k = 0; k < inputs.size() && ok; ++k) {
        if (several) {
            put_line(inputs[k].shown);
        }
        flush_output();
        ok = copy_input_into(inputs[k], out, as_text, file.is_new_file(), error);
    }
    if (ok && as_text && plan.joined && output.device == dos_device::none) {
        // Joined text ends with a Ctrl-Z, as DOS writes it.
        ok = write_all(out, "\x1a", error);
    }
    return ok;
}

// Sources joined into one destination, and copies from or to a device.
int copy_joined(const copy_plan& plan, bool as_text, replacing& replace) {
    std::vector<copy_input> inputs;
    copy_output output;
    if (!gather_inputs(plan, inputs) || !find_output(plan, inputs, output) ||
        !may_write_output(plan, inputs, output, replace) || !read_console_inputs(inputs)) {
        return 1;
    }
    whole_file file;
    int out = open_output(output, file);
    if (out < 0) {
        return break_requested() ? 1 : refuse_copy(failure_of(errno));
    }
    int error = 0;
    bool ok = write_inputs(plan, inputs, output, file, out, as_text, error);
    if (output.device == dos_device::none) {
        ok = ok && (file.commit() || (error = errno, false));
    } else if (output.device != dos_device::console) {
        host::close_file(out);
    }
    if (!ok) {
        // The new file is gone; the destination stays as it was.
        file.discard();
        return break_requested() ? 1 : refuse_copy(failure_of(error));
    }
    // Files copied to a device count one by one; joined files count once.
    report_copied(
        output.device != dos_device::none && !plan.joined ? static_cast<int>(inputs.size()) : 1);
    return 0;
}

} // namespace

int copy_command(invocation& in) {
    replacing replace(in);
    bool text = in.take_switch('A').has_value();
    bool binary = in.take_switch('B').has_value();
    in.take_switch('V');
    copy_plan plan;
    if (!plan_copy(in, plan)) {
        return 1;
    }
    bool devices =
        std::any_of(plan.sources.begin(), plan.sources.end(),
                    [](const std::string& s) { return device_of(s) != dos_device::none; }) ||
        (plan.destination && device_of(*plan.destination) != dos_device::none);
    if (!plan.joined && !devices) {
        return copy_files(plan.sources[0], plan.destination.value_or("."), replace);
    }
    // Joined files are text unless /B asks for their bytes, as on DOS.
    bool as_text = plan.joined ? !binary || text : text && !binary;
    return copy_joined(plan, as_text, replace);
}

} // namespace tovik::interpreter
