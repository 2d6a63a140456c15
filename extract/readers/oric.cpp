// Oric disk images.
//
// Oric disks are preserved as MFM track images, which we do not decode here:
// fluxmill turns one into a plain sector image first.  That image holds the
// 80 recorded tracks in the order of the track image, each as its 18 sectors
// of 256 bytes in the order they lie on the track, which makes two halves of
// 40 tracks (one per side of the disk).
//
// The story starts in the eleventh sector of track 0 of the second half and
// runs to the end of that track; from there it takes, for each track number
// from 1 upwards, the track of the first half and then the same track of the
// second half.

#include "extract/extraction/protocol.h"
#include "extract/readers/readers.h"

namespace {

constexpr std::int64_t converted_image_size = 368640;    // as fluxmill writes it
constexpr std::int64_t unconverted_image_size = 512256;  // the MFM track image itself

constexpr std::int32_t sectors_per_track = 18;
constexpr std::int32_t track_bytes = sectors_per_track * 256;  // 4608
constexpr std::int32_t tracks_per_half = 40;
constexpr std::int32_t half_bytes = tracks_per_half * track_bytes;  // 184320: one side

// The header: second half, track 0, sector index 10 (2560 bytes in).
constexpr std::int32_t header_sector = 10;
constexpr std::int64_t header_offset = half_bytes + header_sector * 256;  // 186880
constexpr int header_track_sectors = sectors_per_track - header_sector;   // 8

static_assert(header_offset == 186880);
static_assert(2 * half_bytes == converted_image_size);

void copy_sectors(Extraction& x, std::int64_t offset, int sectors)
{
    seek_image(x, 0, offset);
    for (int i = 0; i < sectors; ++i) copy_story_block(x, 0);
}

} // namespace

void extract_oric(Extraction& x, int count)
{
    if (count != 1) fatal(Failure::one_image_only);
    if (x.image_info[0].size == unconverted_image_size)
        fatal(Failure::oric_not_converted);

    // One place only: a converted disk of another layout is not guessed at.
    if (!check_story_header(x, 0, header_offset))
        fatal(Failure::oric_header_elsewhere);

    // The image cannot tell how much of it is story: the length comes from
    // the header, the table of known releases or the version's cap.
    begin_story(x, 0);

    copy_sectors(x, header_offset, header_track_sectors);
    for (std::int64_t t = 1; x.story_remaining > 0; ++t) {
        // Each half has 40 tracks.  A story longer than the disk (possible
        // from version 6 on) has no track pair 40: reading "track 40 of the
        // first half" would copy track 0 of the second half into the story.
        if (t >= tracks_per_half)
            fatal_about(Failure::cannot_read_input, x.image_info[0].name,
                        "the story runs on past the last track");
        copy_sectors(x, t * track_bytes, sectors_per_track);
        copy_sectors(x, half_bytes + t * track_bytes, sectors_per_track);
    }

    report_checksum(x);
}
