// Unwrapping and converting the inputs: see inputs.h.

#include "extract/core/inputs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "extract/core/archives.h"
#include "extract/core/members.h"
#include "extract/core/shrinkit.h"
#include "extract/machines/machines.h"
#include "extract/readers/readers.h"
#include "extract/sources/converters.h"
#include "platform/files.h"

namespace {

const ImageKind* recognise_stream(std::FILE* f, const char* name, std::int64_t size)
{
    std::uint8_t head[kind_head_length];
    std::size_t got = 0;
    if (platform_seek(f, 0, SEEK_SET)) got = std::fread(head, 1, sizeof head, f);
    return recognise_image(name, size, head, got);
}

// ------------------------------------------------------------ by content --

// Bare images that their size and first bytes give to another kind, or to
// none, and that their content gives to a machine: the recognition of the
// table sees only the head, and these marks lie further in.  A rule is
// taken only where its machine's test holds, so that every other image
// stays the kind the table says.
struct ContentRule {
    const BareImage* taken_as;  // the image of the row recognition chose; null: no row
    const char* code;           // the extension code
    std::int64_t sizes[6];      // 0 ends the list
    bool (*holds)(const std::uint8_t* image, std::size_t size);
    const BareImage* read_as;
};

const ContentRule content_rules[] = {
    // A JV1 .dsk whose boot sector is a game's own (or another system's
    // first bytes), its TRSDOS-family directory read.  Only sizes no other
    // row of .dsk takes: 102400 and 204800 bytes are CP/M disks', 409600 a
    // Macintosh disk's.
    {nullptr, "DSK", {89600, 179200}, trs80_disk_by_content, &trs80_image},
    // An 8-inch CP/M disk named as RX01 images are.
    {&rt11_image, "DSK", {256256}, cpm_8inch_disk_by_content, &cpm_image},
    {&rt11_image, "IMG", {256256}, cpm_8inch_disk_by_content, &cpm_image},
};

// The row an image is read as, its content looked at where a rule asks.
const ImageKind* told_by_content(std::FILE* f, const std::string& name, std::int64_t size, const ImageKind* kind)
{
    if (kind != nullptr && (kind->wrapper != Wrapper::none || kind_converts(*kind))) return kind;
    const BareImage* image = kind != nullptr ? kind->image : nullptr;
    char code[4];
    extension_code(name.c_str(), code);
    for (const ContentRule& rule : content_rules) {
        if (rule.taken_as != image || std::strcmp(rule.code, code) != 0) continue;
        if (std::find(std::begin(rule.sizes), std::end(rule.sizes), size) == std::end(rule.sizes) || size == 0)
            continue;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        if (!platform_seek(f, 0, SEEK_SET) || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::clearerr(f);
            return kind;  // the read that follows reports it
        }
        if (rule.holds(bytes.data(), bytes.size())) return bare_image_kind(rule.read_as);
    }
    return kind;
}

// ------------------------------------------------------------ containers --

// Reads slot i whole, converts it and puts the bare image in its place.
// Returns the row whose reader takes the image made.
const ImageKind* convert_slot(Extraction& x, int i, const ImageKind& kind)
{
    const std::int64_t size = x.image_info[i].size;
    if (size > static_cast<std::int64_t>(kind.size_limit)) fatal(Failure::bad_format);
    std::vector<std::uint8_t> bytes;
    // A flux dump (tens of megabytes, of which a reading that takes each
    // track's first turn touches a third) is mapped where it is a file,
    // not copied whole into memory.
    MappedBytes mapped;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    if (kind.gather != nullptr) {
        if (const Failure error = kind.gather(x.image_info[i].name.c_str(), kind.size_limit, bytes); error != Failure::none)
            fatal(error);
    } else if (kind.convert_tracks != nullptr && size > 0 && mapped.map(x.image_files[i], static_cast<std::size_t>(size))) {
        data = mapped.data();
        length = static_cast<std::size_t>(size);
    } else {
        bytes.resize(static_cast<std::size_t>(size));
        read_image(x, i, 0, bytes.data(), static_cast<std::int32_t>(size));
    }
    if (data == nullptr) {
        data = bytes.data();
        length = bytes.size();
    }

    ConvertOutput out;
    out.keep_map = x.keep_maps;
    if (mapped.data() != nullptr && data == mapped.data())
        out.done_with = [&mapped](std::size_t offset, std::size_t n) { mapped.release(offset, n); };
    const Failure error = kind.convert_tracks != nullptr ? kind.convert_tracks(data, length, flux_tracks_to_image, out)
                                                         : kind.convert(data, length, out);
    if (error != Failure::none) fatal(error);
    bytes = std::vector<std::uint8_t>();

    std::FILE* temp = platform_temporary_stream();
    if (temp == nullptr) fatal(Failure::cannot_open_temporary);
    std::fclose(x.image_files[i]);
    x.image_files[i] = temp;
    if ((!out.image.empty() && std::fwrite(out.image.data(), out.image.size(), 1, temp) != 1) ||
        std::fflush(temp) != 0)
        fatal(Failure::cannot_write_temporary);
    x.image_info[i].size = static_cast<std::int64_t>(out.image.size());
    x.image_damage[i] = std::move(out.damage);
    if (x.converted_from == nullptr) x.converted_from = kind.name;
    if (x.keep_maps) {
        ImageMap& map = x.image_maps[i];
        map.kind = kind.name;
        map.tracks = !out.map.empty();
        map.sectors = std::move(out.map);
        mark_blank_sectors(map.sectors, out.image);
    }

    say(x, "Converting the %s to %s.\n", kind.name, out.made);
    if (!out.warnings.empty()) {
        flush_transcript(x);
        for (const std::string& w : out.warnings) report_warning(x, w.c_str());
    }
    // The row of the bare image made, where the conversion names it.
    const ImageKind* read_as = out.read_as != nullptr ? bare_image_kind(out.read_as) : nullptr;
    // An ImageDisk holds TRS-80 disks too: a volume whose TRSDOS-family
    // directory reads is the TRS-80's sector image (the same order: each
    // track by its sectors' ids, cylinder by cylinder, both sides).
    if (kind.convert == convert_imd && trs80_volume(out.image.data(), out.image.size()))
        read_as = bare_image_kind(&trs80_image);
    if (read_as == nullptr && kind.image == nullptr) fatal(Failure::bad_format);
    return read_as != nullptr ? read_as : &kind;
}

} // namespace

std::int64_t measure_slot(Extraction& x, int i)
{
    std::FILE* f = x.image_files[i];
    std::int64_t size = -1;
    if (platform_seek(f, 0, SEEK_END)) size = platform_tell(f);
    if (size < 0 && x.image_info[i].name.find('.') != std::string::npos)
        fatal_about(Failure::cannot_read_input, x.image_info[i].name, "its size cannot be measured");
    return size;
}

bool open_folder_input(Extraction& x, int i)
{
    for (int k = 0; k < image_kind_count; ++k) {
        if (image_kinds[k].folder_entry == nullptr) continue;
        std::string path = x.image_info[i].name;
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += image_kinds[k].folder_entry;
        InputOpen opened;
        std::FILE* f = open_input(path.c_str(), opened);
        if (f == nullptr) continue;
        if (opened == InputOpen::not_a_file || stream_is_directory(f)) {
            std::fclose(f);
            continue;
        }
        std::fclose(x.image_files[i]);
        x.image_files[i] = f;
        x.image_info[i].name = path;
        return true;
    }
    return false;
}

const ImageKind* recognise_slot(Extraction& x, int i, std::int64_t size)
{
    if (size < 0) return nullptr;
    const ImageKind* kind = recognise_stream(x.image_files[i], x.image_info[i].name.c_str(), size);
    return told_by_content(x.image_files[i], x.image_info[i].name, size, kind);
}

int prepare_images(Extraction& x, int count, const ImageKind* kinds[max_images])
{
    bool plain = true;
    for (int i = 0; i < count; ++i)
        if (kinds[i] != nullptr && (kinds[i]->wrapper != Wrapper::none || kind_converts(*kinds[i])))
            plain = false;
    if (plain) return count;  // every input is read as it is

    // Unwrap, in the order of the command line.
    PendingImages pending;
    for (int i = 0; i < count; ++i) {
        const Wrapper wrapper = kinds[i] != nullptr ? kinds[i]->wrapper : Wrapper::none;
        if (wrapper == Wrapper::none) {
            pending.images.push_back(Image{x.image_files[i], x.image_info[i].name, x.image_info[i].size, kinds[i]});
            x.image_files[i] = nullptr;
        } else if (wrapper == Wrapper::zip) {
            unwrap_zip(x, x.image_info[i].name.c_str(), pending);
        } else if (wrapper == Wrapper::shrinkit) {
            unwrap_shrinkit(x, x.image_files[i], x.image_info[i].name.c_str(), x.image_info[i].size, *kinds[i], pending);
        } else {
            unwrap_archive(x, x.image_files[i], x.image_info[i].name.c_str(), *kinds[i], x.image_info[i].size,
                           pending);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (x.image_files[i] != nullptr) std::fclose(x.image_files[i]);
        x.image_files[i] = nullptr;
    }
    if (pending.images.size() > static_cast<std::size_t>(max_images)) fatal(Failure::too_many_arguments);

    const int n = static_cast<int>(pending.images.size());
    for (int i = 0; i < n; ++i) {
        Image& image = pending.images[static_cast<std::size_t>(i)];
        x.image_files[i] = image.stream;
        image.stream = nullptr;
        x.image_info[i] = ImageInfo{image.name, image.size};
        kinds[i] = image.kind;
    }
    for (int i = n; i < max_images; ++i) {
        x.image_info[i] = ImageInfo{};
        kinds[i] = nullptr;
    }

    for (int i = 0; i < n; ++i) {
        // An archive's member, recognised by its head as it was unwrapped.
        kinds[i] = told_by_content(x.image_files[i], x.image_info[i].name, x.image_info[i].size, kinds[i]);
        if (kinds[i] != nullptr && kind_converts(*kinds[i])) kinds[i] = convert_slot(x, i, *kinds[i]);
    }
    return n;
}
