// Apple II 13-sector disks (DOS 3.2 and before): the 13-sector image reader
// and the nibble image of such a disk.
//
// A 13-sector image holds the disk's 35 tracks of 13 sectors by address
// field number (extract/layouts/apple13.h).  Nothing fixes where a game of
// those disks keeps its story, so it is found as a file in one piece is:
// the best header at the start of any sector.  From there the story runs
// sector after sector, either in logical order (by number, as DOS 3.2 reads
// a file of consecutive sectors) or in physical order (as the sectors pass
// under the head, as a boot loader reads a track at speed).  Both are tried
// in memory; the first whose checksum comes out good is copied, logical
// when neither is, and the transcript says which:
//   Assuming 13-sector order logical.
#include <cstring>
#include <string>
#include <vector>

#include "extract/codecs/apple_gcr.h"
#include "extract/extraction/protocol.h"
#include "extract/readers/readers.h"
#include "extract/layouts/apple13.h"
#include "platform/files.h"

namespace {

constexpr std::int64_t sector_size = 256;
constexpr std::int64_t disk_sectors = static_cast<std::int64_t>(apple2_tracks * apple13_sectors_per_track);  // 455
constexpr std::size_t nib_track_size = 6656;

// Whether the story whose header lies at image byte `start` (a sector
// start) sums to its checksum when its sectors are taken in the order.
bool checksum_good(const std::vector<std::uint8_t>& image, std::int64_t start, Apple13Order order)
{
    std::int32_t length = 0;
    std::uint16_t expected = 0;
    expected_story(image.data() + start, length, expected);
    const std::int64_t first = apple13_sector_index(order, start);
    if (length < 64 || length > (disk_sectors - first) * sector_size) return false;
    std::uint16_t sum = 0;
    for (std::int32_t i = 64; i < length; ++i) {
        const std::int64_t at = apple13_sector_offset(order, first + i / sector_size) + i % sector_size;
        sum = static_cast<std::uint16_t>(sum + image[static_cast<std::size_t>(at)]);
    }
    return sum == expected;
}

std::string nibble_warning(int track, int sector)
{
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " could not be read cleanly from the nibble image.";
}

} // namespace

void read_apple13_image(Extraction& x, int image)
{
    std::vector<std::uint8_t> bytes(apple13_image_bytes);
    read_image(x, image, 0, bytes.data(), static_cast<std::int32_t>(bytes.size()));

    std::int64_t start = -1;
    for (std::int64_t n = 0; n < disk_sectors; ++n)
        if (offer_header_bytes(x, bytes.data() + n * sector_size)) start = n * sector_size;

    Apple13Order order = Apple13Order::logical;
    if (start >= 0 && !checksum_good(bytes, start, Apple13Order::logical) &&
        checksum_good(bytes, start, Apple13Order::physical))
        order = Apple13Order::physical;
    say(x, "Assuming 13-sector order %s.\n", apple13_order_name[static_cast<int>(order)]);

    const std::int64_t first = start >= 0 ? apple13_sector_index(order, start) : 0;
    begin_story(x, (disk_sectors - first) * sector_size);
    for (std::int64_t n = first; x.story_remaining > 0; ++n) {
        seek_image(x, image, apple13_sector_offset(order, n));
        copy_story_block(x, image);
    }
    report_checksum(x);
}

void extract_apple13(Extraction& x, int count)
{
    if (count != 1) fatal(Failure::one_image_only);
    read_apple13_image(x, 0);
}

bool convert_nibble_13(const std::uint8_t* nib, std::size_t size, ConvertOutput& out)
{
    if (size != apple2_tracks * nib_track_size) return false;
    std::vector<std::uint8_t> bytes(apple_max_read);
    std::vector<std::uint32_t> where(apple_max_read);
    std::vector<SectorTrack> sectors(apple2_tracks);
    int sixteen = 0, thirteen = 0;
    bool any_good = false;
    for (std::size_t t = 0; t < apple2_tracks; ++t) {
        // The disk bytes as bits, eight to a byte: the controller reads them
        // back as they are.
        const BitCells cells{{static_cast<int>(t), 0, 0}, nib + t * nib_track_size, nib_track_size * 8};
        AppleTrackReading r;
        read_apple_track(cells, r, bytes.data(), where.data());
        if (r.sixteen_fields > 0)
            ++sixteen;
        else if (r.thirteen_fields > 0)
            ++thirteen;
        for (const Sector& s : r.thirteen_sectors.sectors) any_good = any_good || s.state == SectorState::good;
        sectors[t] = std::move(r.thirteen_sectors);
    }
    if (thirteen <= sixteen || !any_good) return false;
    lay_out_apple13(sectors, nibble_warning, out);
    return true;
}
