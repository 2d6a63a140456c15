// Apple II two-side games: a sector image for side 1, a nibble image for side 2.
//
// Side 2 of these games is written with 18 sectors per track, more than a
// sector image has room for, so it comes as a nibble image: the raw bytes the
// drive reads from each track, 6656 per track, starting anywhere on the
// circle.  The game's own loader reads such a track by waiting for one data
// mark (D5 AA AD), skipping two bytes, and then taking 18 sectors of 343 disk
// bytes each, back to back, with no address fields or gaps between them.
// Each sector is 6-and-2 group code: 342 six-bit values chained by exclusive
// or, then one checksum byte that brings the chain back to zero.
//
// Side 2 is decoded once into an anonymous temporary file of plain 256-byte
// sectors, the extraction's scratch stream, so that every way out of the
// extraction closes and so deletes it.  For a map, side 2 is drawn as those
// sectors (18 a track, in the order they follow the mark), each where the
// decoded side holds it, and the story copied from the scratch stream is
// traced to them.
#include <cstring>

#include "extract/extraction/protocol.h"
#include "extract/codecs/apple_gcr.h"
#include "extract/readers/readers.h"
#include "platform/files.h"

namespace {

constexpr int side1_image = 0;
constexpr int side2_image = 1;
constexpr int side2_temp = scratch_image;  // the decoded side 2

constexpr int nib_tracks = 35;
constexpr int nib_track_size = 6656;
constexpr int nib_sectors_per_track = 18;
constexpr int sector_size = 256;

// After the data mark: two unused bytes, then the sectors.
constexpr int mark_length = 3;
constexpr int first_sector_offset = mark_length + 2;
constexpr int encoded_sector_size = gcr62_encoded_sector;  // 343

// Side 1 holds the story's first 394 sectors from track 3 or track 4 on.
constexpr int side1_story_sectors = 394;
constexpr std::int32_t side1_start_track3 = 48;
constexpr std::int32_t side1_start_track4 = 64;


// The map's record of sector s of track t of side 2, decoded (good: its
// checksum right) into `data`.
MapSector side2_sector(int t, int s, bool good, const std::uint8_t* data)
{
    MapSector m;
    m.cylinder = static_cast<std::int16_t>(t);
    m.sector = static_cast<std::int16_t>(s);
    m.order = static_cast<std::int16_t>(s);
    m.size = sector_size;
    m.offset = (std::int64_t{t} * nib_sectors_per_track + s) * sector_size;
    m.state = !good ? MapState::damaged
              : std::memcmp(data, data + 1, sector_size - 1) == 0 ? MapState::blank
                                                                   : MapState::good;
    return m;
}

} // namespace

void convert_nib_image(Extraction& x)
{
    std::FILE* temp = platform_temporary_stream();
    if (temp == nullptr) fatal(Failure::cannot_open_temporary);
    x.image_files[side2_temp] = temp;
    ImageMap& map = x.image_maps[side2_image];
    if (x.keep_maps) {
        map.tracks = true;
        map.cut = false;
        map.sectors.clear();
    }

    std::uint8_t track[nib_track_size];
    std::uint8_t stream[nib_track_size];
    for (int t = 0; t < nib_tracks; ++t) {
        read_image(x, side2_image, std::int64_t{t} * nib_track_size, track, nib_track_size);

        // The track is a circle read from an arbitrary point, so the mark may
        // straddle the end of the bytes.
        int mark = -1;
        for (int i = 0; i < nib_track_size && mark < 0; ++i)
            if (track[i] == 0xD5 && track[(i + 1) % nib_track_size] == 0xAA &&
                track[(i + 2) % nib_track_size] == 0xAD)
                mark = i;
        if (mark < 0) fatal(Failure::nib_bad_format);

        for (int k = 0; k < nib_track_size; ++k) stream[k] = track[(mark + k) % nib_track_size];

        for (int s = 0; s < nib_sectors_per_track; ++s) {
            std::uint8_t data[sector_size];
            const bool good = decode_gcr62(stream + first_sector_offset + encoded_sector_size * s, data);
            if (!good) report_warning(x, "Warning: Bad sector checksum on NIB image");
            if (std::fwrite(data, sector_size, 1, temp) != 1) fatal(Failure::cannot_write_temporary);
            if (x.keep_maps) map.sectors.push_back(side2_sector(t, s, good, data));
        }
    }
    // The decoded side is the scratch stream, byte for byte.
    trace_scratch(x, 0, std::int64_t{nib_tracks} * nib_sectors_per_track * sector_size, side2_image, 0);
}

void extract_apple_dsk_nib(Extraction& x)
{
    convert_nib_image(x);

    // Side 1 of these games is always taken in DOS order; this path does not
    // look for the boot track's text.  Equal scores go to the later place: a
    // candidate as good as the best replaces it.
    std::int32_t start = 0;
    if (check_story_header(x, side1_image, interleave_offset(scheme_dos, side1_start_track3)))
        start = side1_start_track3;
    if (check_story_header(x, side1_image, interleave_offset(scheme_dos, side1_start_track4)))
        start = side1_start_track4;
    begin_story(x, 0);

    for (std::int32_t n = start; n < start + side1_story_sectors; ++n) {
        seek_image(x, side1_image, interleave_offset(scheme_dos, n));
        copy_story_block(x, side1_image);
    }
    seek_image(x, side2_temp, 0);
    while (x.story_remaining > 0) copy_story_block(x, side2_temp);
    report_checksum(x);
}
