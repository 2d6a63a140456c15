// Pelfry's driver: one extraction from its inputs to its result (typing of
// the inputs by extension and exact size, dispatch to one machine's
// reader).

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "extract/extraction/protocol.h"
#include "extract/core/drives.h"
#include "extract/core/image_kinds.h"
#include "extract/core/inputs.h"
#include "extract/core/members.h"
#include "extract/readers/readers.h"
#include "platform/files.h"
#include "platform/options.h"
#include "platform/volume.h"

namespace {

// The images kept in memory while they are read: every disk image of the
// machines (a 1.44 MB volume, a D81, an ADF, a nibble image), not a
// whole-disk dump.
constexpr std::int64_t small_image_limit = std::int64_t{4} << 20;

bool is_drive_form(const char* arg)
{
    return std::strlen(arg) == 2 && arg[1] == ':';
}

} // namespace

namespace {

// The reader's kind without the line's final period and break.
std::string reader_words(const MachineDescriptor& reader)
{
    std::string kind = reader.type_line;
    while (!kind.empty() && (kind.back() == '\n' || kind.back() == '.')) kind.pop_back();
    return kind;
}

std::string kind_of(const Extraction& x, const MachineDescriptor& reader)
{
    std::string kind = reader_words(reader);
    if (x.converted_from != nullptr) kind = std::string(x.converted_from) + " > " + kind;
    return kind;
}

// The reasons the error lines give that are the program's own.
constexpr const char* folder_reason = "is a folder (use pelfry -l -r)";

// What an image is, for the lines that name it: its reader's kind
// ("Atari 800/XL/XE disk image"), or the row's name for a wrapper or a
// container ("zip archive", "WOZ image").
std::string kind_words(const ImageKind* kind)
{
    if (kind != nullptr && (kind->wrapper != Wrapper::none || kind_converts(*kind))) return kind->name;
    return reader_words(*kind_machine(kind));
}

// "Disk images have different types", with a line for each of the first
// count images and the kind its reader takes it for (a wrapper not yet
// unpacked by its own name).
[[noreturn]] void fail_different_types(const Extraction& x, const ImageKind* const* kinds, int count)
{
    Failed failed{Failure::different_types, {}, {}};
    for (int i = 0; i < count; ++i) {
        const ImageKind* k = kinds[i];
        const std::string words = k != nullptr && k->wrapper != Wrapper::none ? std::string(k->name)
                                                                            : reader_words(*kind_machine(k));
        failed.about.push_back(FailureAbout{x.image_info[i].name, words});
    }
    fatal(failed);
}

// An existing file that the table of kinds takes as an input is not written
// over: the output was most likely forgotten, and the last image named in
// its place.  Opened the way inputs are, so that a FIFO cannot hold the run.
void refuse_image_as_output(const char* output_name)
{
    InputOpen opened;
    std::FILE* f = open_input(output_name, opened);
    if (f == nullptr) return;
    const ImageKind* kind = nullptr;
    if (!stream_is_directory(f) && platform_seek(f, 0, SEEK_END)) {
        const std::int64_t size = platform_tell(f);
        std::uint8_t head[kind_head_length];
        std::size_t got = 0;
        if (size >= 0 && platform_seek(f, 0, SEEK_SET)) got = std::fread(head, 1, sizeof head, f);
        if (size >= 0) kind = recognise_image(output_name, size, head, got);
    }
    std::fclose(f);
    if (kind != nullptr)
        fatal_about(Failure::output_is_image, output_name, kind_words(kind));
}

// A new output is created at once, empty; one that exists is opened
// without truncating it, and truncated before the first story byte, so that
// a run that fails before then leaves it as it was.
void open_output(Extraction& x, const char* output_name)
{
    x.output_name = output_name;
    errno = 0;
    x.output_file = std::fopen(output_name, "ab");
    if (x.output_file == nullptr)
        fatal_about(Failure::cannot_open_output, output_name, system_reason(errno, "cannot be opened"));
    // Only a file with bytes to keep is reopened later: a FIFO (which cannot
    // be positioned) or a device keeps the one open it was given.
    const std::int64_t end =
        platform_seek(x.output_file, 0, SEEK_END) ? platform_tell(x.output_file) : -1;
    x.output_kept_until_written = end > 0;
}

// The map of an image that has no sectors of its own: its 256-byte blocks
// in rows of 16, damaged where its container marked them, blank where all
// of a block is one value.  The stream is left where it was.
void map_blocks(Extraction& x, int i)
{
    std::FILE* f = x.image_files[i];
    ImageMap& map = x.image_maps[i];
    if (f == nullptr) return;
    const std::int64_t was = platform_tell(f);
    if (was < 0 || !platform_seek(f, 0, SEEK_SET)) return;
    std::uint8_t block[map_block_bytes];
    for (std::size_t k = 0;; ++k) {
        const std::size_t n = std::fread(block, 1, sizeof block, f);
        if (n == 0) break;
        if (k == map_block_limit) {
            map.cut = true;
            break;
        }
        MapSector s;
        s.cylinder = static_cast<std::int16_t>(k / 16);
        s.sector = static_cast<std::int16_t>(k % 16);
        s.order = s.sector;
        s.size = static_cast<std::int32_t>(n);
        s.offset = static_cast<std::int64_t>(k * map_block_bytes);
        // Every byte one value: each equal to the next.
        const bool one_value = n < 2 || std::memcmp(block, block + 1, n - 1) == 0;
        s.state = one_value ? MapState::blank : MapState::good;
        for (const ImageDamage& d : x.image_damage[i])
            if (d.offset < s.offset + s.size && s.offset < d.offset + d.length) s.state = MapState::damaged;
        map.sectors.push_back(s);
        if (n < sizeof block) break;
    }
    std::clearerr(f);
    platform_seek(f, was, SEEK_SET);
}

// Each prepared slot's sector size, from the bare image it holds.
void note_sector_sizes(Extraction& x, int count, const ImageKind* const* kinds)
{
    for (int i = 0; i < count && i < max_images; ++i)
        x.sector_bytes[i] = kinds[i] != nullptr && kinds[i]->image != nullptr ? kinds[i]->image->sector_bytes : 0;
}

// The maps of the prepared images: the layouts' sectors where a conversion
// gave them, else the blocks; each named by its kind.
void map_images(Extraction& x, int count, const ImageKind* const* kinds)
{
    for (int i = 0; i < count; ++i) {
        ImageMap& map = x.image_maps[i];
        if (map.kind.empty()) map.kind = kind_words(kinds[i]);
        if (!map.tracks && x.map_blocks) map_blocks(x, i);
    }
}

// The steps of one extraction up to the reader's last line.
void extract_into(Extraction& x, const std::vector<std::string>& inputs, const char* output_name,
                  std::string& kind, const std::vector<std::uint8_t>* first_bytes,
                  const std::vector<const ArchiveMember*>* given)
{
    int count = static_cast<int>(given != nullptr ? given->size() : inputs.size());
    if (count > max_images) fatal(Failure::too_many_arguments);

    const MachineDescriptor* reader = nullptr;

    if (given == nullptr && count == 1 && is_drive_form(inputs[0].c_str())) {
        reader = &pc_machine;
        x.image_info[0].name = inputs[0];
        char drive = inputs[0][0];
        if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
        const char* device = volume_device_path(drive);
        if (device != nullptr && output_name != nullptr && path_names_device(device, output_name))
            fatal_about(Failure::output_is_input, output_name, "is the device of drive " + inputs[0]);
        if (output_name != nullptr) refuse_image_as_output(output_name);
    } else if (given != nullptr) {
        // An archive's members already in memory (the collection's sets):
        // each read as a loose file of its name would be.
        const ImageKind* kinds[max_images] = {};
        for (int i = 0; i < count; ++i) {
            const ArchiveMember& m = *(*given)[static_cast<std::size_t>(i)];
            x.image_info[i] = ImageInfo{m.name, static_cast<std::int64_t>(m.bytes.size())};
            x.image_files[i] = stream_of_bytes(m.bytes);
            kinds[i] = recognise_slot(x, i, x.image_info[i].size);
            const MachineDescriptor* r = kind_machine(kinds[i]);
            if (r == nullptr || r == &flux_dump_machine) continue;
            if (reader != nullptr && type_of(r) != type_of(reader)) fail_different_types(x, kinds, i + 1);
            reader = r;
        }
        count = prepare_images(x, count, kinds);
        x.prepared_images = count;
        note_sector_sizes(x, count, kinds);
        reader = kind_machine(kinds[0]);
        for (int i = 1; i < count; ++i)
            if (type_of(kind_machine(kinds[i])) != type_of(reader)) fail_different_types(x, kinds, count);
    } else {
        const ImageKind* kinds[max_images] = {};
        for (int i = 0; i < count; ++i) {
            const std::string& name = inputs[static_cast<std::size_t>(i)];
            x.image_info[i].name = name;
            InputOpen opened = InputOpen::opened;
            errno = 0;
            if (i == 0 && first_bytes != nullptr) x.image_files[i] = stream_of_bytes(*first_bytes);
            else x.image_files[i] = open_input(name.c_str(), opened);
            // A FIFO, socket or character device could wait or read for ever.
            if (opened == InputOpen::not_a_file)
                fatal_about(Failure::cannot_read_input, name, "not a regular file");
            if (x.image_files[i] == nullptr)
                fatal_about(Failure::cannot_open_image, name, system_reason(errno, "cannot be opened"));
            // A folder opens like a file on some systems but holds no image.
            if (stream_is_directory(x.image_files[i]) && !open_folder_input(x, i))
                fatal_about(Failure::cannot_open_image, name, folder_reason);
            const std::int64_t size = measure_slot(x, i);
            kinds[i] = recognise_slot(x, i, size);
            // A file read in one piece under a name without a dot keeps no
            // size, and so is offered only at its first byte.
            const bool has_dot = x.image_info[i].name.find('.') != std::string::npos;
            x.image_info[i].size = size >= 0 && (kinds[i] != nullptr || has_dot) ? size : 0;
            // A wrapper's kind is known only when it is unwrapped.
            const MachineDescriptor* r = kind_machine(kinds[i]);
            if (r == nullptr || r == &flux_dump_machine) continue;
            if (reader != nullptr && type_of(r) != type_of(reader)) fail_different_types(x, kinds, i + 1);
            reader = r;
        }
        // "wb" would truncate an input named again as the output before it
        // is read.
        if (output_name != nullptr)
            for (int i = 0; i < count; ++i)
                if (stream_is_file(x.image_files[i], output_name))
                    fatal_about(Failure::output_is_input, output_name, "is also input " + std::to_string(i + 1));
        if (output_name != nullptr) refuse_image_as_output(output_name);

        // A file of no kind may be a CD or a hard disk: its best story file
        // takes its place, recognised by its own name, size and bytes.
        for (int i = 0; i < count; ++i) {
            if (kinds[i] != nullptr || x.image_info[i].size <= 0 || (i == 0 && first_bytes != nullptr)) continue;
            if (!take_from_drive(x, i)) continue;
            const std::int64_t size = measure_slot(x, i);
            kinds[i] = recognise_slot(x, i, size);
            x.image_info[i].size = size;
        }

        count = prepare_images(x, count, kinds);
        x.prepared_images = count;
        note_sector_sizes(x, count, kinds);
        // The collection's pass over an archive ends with its members.
        if (x.member_pass != MemberPass::none) return;
        // A disk image (an ADF, a D81, a 1.44 MB volume) is mapped at its
        // first seek and read from memory, by its reader and the file
        // systems' listers alike, instead of a system call or two a block
        // on the stream.
        for (int i = 0; i < count; ++i) keep_image_in_memory(x, i, small_image_limit);
        reader = kind_machine(kinds[0]);
        for (int i = 1; i < count; ++i) {
            const MachineDescriptor* r = kind_machine(kinds[i]);
            if (type_of(r) != type_of(reader)) fail_different_types(x, kinds, count);
        }
        if (x.keep_maps) map_images(x, count, kinds);
    }

    if (output_name != nullptr) open_output(x, output_name);

    kind = kind_of(x, *reader);
    say(x, "Input type is %s", reader->type_line);
    run_machine_reader(x, count, *reader);

    // The last blocks may still sit in the stream's buffer: a full disk shows
    // only when they are flushed, and must not be reported as success.
    if (x.output_file != nullptr) {
        prepare_output_for_story(x);  // a story of no bytes still replaces the file
        std::FILE* out = x.output_file;
        x.output_file = nullptr;
        errno = 0;
        if (std::fclose(out) != 0) fatal_writing(x);
    }
    close_all_files(x);
    say(x, "Operation successful.\n");
}

} // namespace

ExtractionResult run_extraction(const std::vector<std::string>& inputs,
                                const ExtractionOptions& options)
{
    ExtractionResult result;
    {
        Extraction x;
        x.transcript = options.transcript;
        x.warnings = options.warnings;
        x.only_members = options.archive_members;
        x.member_pass = options.member_pass;
        x.salvage_damaged = options.salvage_damaged;
        x.name_encrypted_members = options.name_encrypted_members;
        x.list_story_files = options.other_story_files;
        x.keep_maps = options.keep_maps || options.count_turns;
        x.map_blocks = options.keep_maps;
        try {
            extract_into(x, inputs, options.output_path, result.kind, options.first_input_bytes,
                         options.given_images);
            result.verdict = x.checksum_verdict;
        } catch (const ExtractionFailure& failure) {
            // Every stream closes before the caller reports the failure.
            close_all_files(x);
            result.failure = failure.failure;
            result.message = failure.message;
            result.about = failure.about;
            result.verdict = verdict_of(failure.failure);
        } catch (const std::bad_alloc&) {
            close_all_files(x);
            fail_result(result, Failure::out_of_memory);
        }
        if (x.story_begun) {
            const std::uint8_t* h = x.best_header.bytes;
            result.have_story = true;
            result.version = h[hdr_version];
            result.release = header_word(h, hdr_release);
            for (int i = 0; i < story_serial_length; ++i) {
                const std::uint8_t c = h[hdr_serial + i];
                result.serial.push_back(is_printable(c) ? static_cast<char>(c) : ' ');
            }
            result.length = x.story_length;
        }
        for (int i = 0; i < x.prepared_images; ++i) result.images.push_back(x.image_info[i].name);
        if (x.keep_maps) {
            for (int i = 0; i < x.prepared_images; ++i) {
                ImageMap map = std::move(x.image_maps[i]);
                map.name = x.image_info[i].name;
                map.story = std::move(x.story_spans[i]);
                result.maps.push_back(std::move(map));
            }
            result.confidence = story_confidence(result.maps);
            if (!options.keep_maps) std::vector<ImageMap>().swap(result.maps);
        }
        result.damage_warnings = x.damage_warnings;
        result.warnings = std::move(x.warning_lines);
        result.story = std::move(x.story);
        result.members = std::move(x.members_met);
        if (result.verdict != Verdict::error) result.story_files = std::move(x.story_files);
    }
    return result;
}
