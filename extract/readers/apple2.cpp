// Apple II sector images and the dispatcher over the three Apple II layouts.
//
// A sector image (.DSK) is the 35 tracks of a 16-sector disk side, 4096
// bytes each, with the track's 16 sectors of 256 bytes in slots 0 to 15.  The
// image does not say in which order the slots hold the disk's sectors: DOS
// 3.3 and ProDOS copy programs store them in different orders, and some boot
// disks are stored in plain physical order.  A scheme string names, for the
// k-th sector of a track, the slot that holds it.
#include <cstring>
#include <vector>

#include "extract/extraction/protocol.h"
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/readers/readers.h"
#include "extract/layouts/apple_order.h"
#include "platform/files.h"

const char* const scheme_physical = apple_order_scheme[static_cast<int>(AppleOrder::physical)];
const char* const scheme_dos = apple_order_scheme[static_cast<int>(AppleOrder::dos)];
const char* const scheme_prodos = apple_order_scheme[static_cast<int>(AppleOrder::prodos)];

namespace {

constexpr std::int64_t nibble_image_size = 232960;

constexpr int sector_size = 256;
constexpr int sectors_per_track = 16;

// The interpreters that want their disk in physical sector order carry this
// text in the boot track: track 0, slot 12, byte 189 of the slot.
constexpr std::int64_t version_text_offset = 3261;
constexpr char version_text[] = "Apple II Version E";
constexpr std::int32_t version_text_length = sizeof version_text - 1;

// Tracks 0 to 2 hold the boot code and the interpreter; the story begins with
// track 3.
constexpr std::int32_t first_story_sector = 48;

bool is_nibble_image(const Extraction& x, int image)
{
    return x.image_info[image].size == nibble_image_size;
}

int hex_digit_value(char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - '0'; }

} // namespace

std::int32_t interleave_offset(const char* scheme, std::int32_t n)
{
    const int slot = hex_digit_value(scheme[n % sectors_per_track]);
    return (n / sectors_per_track * sectors_per_track + slot) * sector_size;
}

void extract_apple_dsk(Extraction& x)
{
    char text[version_text_length];
    read_image(x, 0, version_text_offset, text, version_text_length);
    const char* const scheme =
        std::memcmp(text, version_text, version_text_length) == 0 ? scheme_physical : scheme_dos;
    say(x, "Assuming sector interleaving scheme %s.\n", scheme);

    check_story_header(x, 0, interleave_offset(scheme, first_story_sector));
    begin_story(x, 0);

    // No bound of its own: a story longer than the disk runs off the image's
    // end and the copy reports the failed read.
    for (std::int32_t n = first_story_sector; x.story_remaining > 0; ++n) {
        seek_image(x, 0, interleave_offset(scheme, n));
        copy_story_block(x, 0);
    }
    report_checksum(x);
}

namespace {

// A nibble image alone is a 13-sector disk when its tracks hold 13-sector
// fields: decoded into the scratch stream and read as a 13-sector image.
// False when it is not one.
bool read_nibble_13(Extraction& x)
{
    std::vector<std::uint8_t> nib(static_cast<std::size_t>(nibble_image_size));
    read_image(x, 0, 0, nib.data(), static_cast<std::int32_t>(nib.size()));
    ConvertOutput out;
    out.keep_map = x.keep_maps;
    if (!convert_nibble_13(nib.data(), nib.size(), out)) return false;
    if (x.keep_maps) {
        // Drawn as the decoded disk's sectors, which the scratch stream
        // holds byte for byte.
        ImageMap& map = x.image_maps[0];
        map.tracks = true;
        map.cut = false;
        map.sectors = std::move(out.map);
        mark_blank_sectors(map.sectors, out.image);
        trace_scratch(x, 0, static_cast<std::int64_t>(out.image.size()), 0, 0);
    }
    std::FILE* temp = platform_temporary_stream();
    if (temp == nullptr) fatal(Failure::cannot_open_temporary);
    x.image_files[scratch_image] = temp;
    if (std::fwrite(out.image.data(), out.image.size(), 1, temp) != 1 || std::fflush(temp) != 0)
        fatal(Failure::cannot_write_temporary);
    x.image_info[scratch_image].size = static_cast<std::int64_t>(out.image.size());
    x.image_damage[scratch_image] = std::move(out.damage);
    say(x, "Converting the nibble image to %s.\n", out.made);
    // The decoded disk's DOS 3.2 catalogue behind the reader, as for a
    // 13-sector image of its own.
    static const FileSystemPath dos32[] = {{{"Apple DOS 3.2", list_apple_dos32}, FileSystemView::plain}};
    read_slot_with_file_system_fallback(x, scratch_image, read_apple13_image, file_system_set(dos32));
    return true;
}

} // namespace

void extract_apple(Extraction& x, int count)
{
    if (count == 1) {
        if (is_nibble_image(x, 0)) {
            if (read_nibble_13(x)) return;
            fatal(Failure::dsk_expected);
        }
        extract_apple_dsk(x);
    } else if (count == 2) {
        if (is_nibble_image(x, 0)) fatal(Failure::first_dsk_expected);
        if (!is_nibble_image(x, 1)) fatal(Failure::second_nib_expected);
        extract_apple_dsk_nib(x);
    } else if (count == 3) {
        fatal(Failure::third_image_extra);
    } else {
        for (int i = 0; i < count; ++i)
            if (is_nibble_image(x, i)) fatal(Failure::all_dsk_expected);
        extract_apple_multi_disk(x, count);
    }
}
