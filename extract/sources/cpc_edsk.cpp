// Amstrad CPC disk images in the DSK formats other than the 40-track
// single-sided standard image: extended images ("EXTENDED CPC DSK File"),
// and standard images ("MV - CPCEMU Disk-File") of more tracks or of two
// sides.  The CPC reader takes the standard image of one side, 40 tracks of
// 9 sectors of 512 bytes (194816 bytes); a disk whose side 0 holds such
// tracks 0 to 39 is made into that image, keeping each track's sector
// information list (IDs, order, sizes, status bytes).
//
// Both formats start with a 256-byte disk information block: the signature,
// the creator's name at 0x22, the number of tracks at 0x30 and of sides at
// 0x31.  The tracks follow in the order track 0 side 0, track 0 side 1,
// track 1 side 0, ...  A standard image gives one size for every track (a
// little-endian word at 0x32); an extended image gives each track's size in
// units of 256 bytes in a table from 0x34, one byte per track and side, 0
// for a track that is not formatted and not stored.  A track is a 256-byte
// track information block ("Track-Info\r\n", track number 0x10, side 0x11,
// data rate 0x12, recording mode 0x13, sector size code N 0x14, sector
// count 0x15, gap 0x16, filler 0x17, and from 0x18 the sector information
// list of 8 bytes a sector: C, H, R, N, ST1, ST2 and, in extended images,
// the length of the sector's stored data) followed by the sectors' data in
// the list's order.  A standard image stores every sector in 128 << N bytes
// of the track's N; an extended image stores each sector in its listed
// length.  ST1 and ST2 are the floppy controller's status after it read the
// sector when the image was made: a sector they mark as not read cleanly is
// used as stored and listed as damage, so that the run warns when the story
// is copied from it.  Each track becomes a sector track, and the CPC
// layout (extract/layouts/cpc.h) makes the standard image of them.
//
// The same containers hold the Amstrad PCW's disks.  Its 180K disk is the
// CPC's shape with sectors 1 to 9 and is read as a CPC disk; its 720K disk
// (two sides of 80 tracks, what PCW archives keep as DSK and EDSK) is
// known by the format record the PCW writes in its first sector and
// becomes the PCW's raw image of both sides.
#include <algorithm>
#include <cstring>
#include <vector>

#include "extract/sources/converters.h"
#include "extract/layouts/cpc.h"
#include "story/bytes.h"

namespace {

constexpr std::size_t disk_info_bytes = 256;
constexpr std::size_t track_info_bytes = 256;
constexpr std::size_t tracks_used = 40;
constexpr std::size_t sectors_per_track = 9;
constexpr std::size_t sector_bytes = 512;
constexpr std::uint8_t size_code_512 = 2;  // N: 128 << 2 bytes

// Disk information block.
constexpr std::size_t field_tracks = 0x30;
constexpr std::size_t field_sides = 0x31;
constexpr std::size_t field_track_size = 0x32;  // standard
constexpr std::size_t track_size_table = 0x34;  // extended
// Track information block.
constexpr std::size_t field_data_rate = 0x12;       // and the recording mode at 0x13
constexpr std::size_t field_size_code = 0x14;
constexpr std::size_t field_sector_count = 0x15;
constexpr std::size_t field_gap = 0x16;
constexpr std::size_t field_filler = 0x17;
constexpr std::size_t sector_list = 0x18;
constexpr std::size_t sector_entry_bytes = 8;
constexpr std::size_t entry_size_code = 3;
constexpr std::size_t entry_data_length = 6;  // extended

const char track_signature[] = "Track-Info";  // "\r\n" follows; not all writers agree on it

constexpr std::size_t entry_st1 = 4;
constexpr std::size_t entry_st2 = 5;

// Reads track t of side 0 into a sector track, or returns false when it
// is not a track of 9 sectors of 512 bytes.  `track` points at its track
// information block, and `length` bytes of the track are in the file.
bool read_track(const std::uint8_t* track, std::size_t length, bool extended, SectorTrack& to,
                CpcTrackFormat& format)
{
    if (length < track_info_bytes) return false;
    if (std::memcmp(track, track_signature, sizeof track_signature - 1) != 0) return false;
    if (track[field_sector_count] != sectors_per_track) return false;
    // A standard image stores its sectors in slots of the track's size.
    if (!extended && track[field_size_code] != size_code_512) return false;
    if (length - track_info_bytes < sectors_per_track * sector_bytes) return false;
    format = {track[field_data_rate], track[field_data_rate + 1], track[field_gap], track[field_filler]};

    std::size_t data = track_info_bytes;  // where the next sector's data is stored
    for (std::size_t p = 0; p < sectors_per_track; ++p) {
        const std::uint8_t* entry = track + sector_list + p * sector_entry_bytes;
        if (entry[entry_size_code] != size_code_512) return false;
        // An extended image may store several copies of a sector whose data
        // read differently each time (weak bits): the first one is taken.
        std::size_t stored = sector_bytes;
        if (extended) {
            stored = le16(entry + entry_data_length);
            if (stored == 0 || stored % sector_bytes != 0) return false;
        }
        if (data > length || length - data < stored) return false;
        Sector& s = to.sectors.emplace_back();
        s.cylinder = entry[0];
        s.head = entry[1];
        s.id = entry[2];
        s.status[0] = entry[entry_st1];
        s.status[1] = entry[entry_st2];
        s.data.assign(track + data, track + data + sector_bytes);
        data += stored;
    }
    return true;
}

} // namespace

// The Amstrad PCW's own record of its disk's format, in the first sector
// (id 1) of track 0 side 0, as the PCW and Spectrum +3 documents describe
// it: the format (0 single-sided, 3 double-sided double-track; 1 and 2 the
// CPC's, which carry none), the sidedness (bits 0-1: 1 both sides of a
// cylinder in turn; bit 7 double track), tracks a side, sectors a track,
// the sector size as a shift of 128, reserved tracks, the block size as a
// shift of 128, directory blocks, two gap lengths, five unused bytes and a
// byte that makes a bootable sector's sum say which machine it boots.
// True for the 720K format (cpmtools' cf2dd): 80 tracks a side of 9
// sectors of 512 bytes, one reserved track, 2 KiB blocks, 4 directory
// blocks.
bool pcw_720k_format_record(const std::uint8_t* s)
{
    return s[0] == 3 && (s[1] & 0x03) == 1 && s[2] == 80 && s[3] == 9 && s[4] == 2 && s[5] == 1 && s[6] == 4 &&
           s[7] == 4;
}

Failure convert_cpc_dsk(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    constexpr Failure bad = Failure::bad_format;
    if (size < disk_info_bytes) return bad;
    const bool extended = std::memcmp(data, "EXTENDED", 8) == 0;
    if (!extended && std::memcmp(data, "MV - CPC", 8) != 0) return bad;
    const std::size_t tracks = data[field_tracks];
    const std::size_t sides = data[field_sides];
    if (tracks < tracks_used || sides < 1 || sides > 2) return bad;
    const std::size_t stored = tracks * sides;

    // Where each stored track begins and how long it is, in the file's
    // order (track 0 side 0, track 0 side 1, ...).  The image must hold
    // every track its header lists.
    std::vector<std::size_t> start(stored), length(stored);
    std::size_t at = disk_info_bytes;
    if (extended) {
        // At most 255 tracks of 2 sides: the table can run past the block.
        if (track_size_table + stored > disk_info_bytes) return bad;
        for (std::size_t i = 0; i < stored; ++i) {
            const std::size_t bytes = std::size_t{data[track_size_table + i]} * 256;
            start[i] = at;
            length[i] = bytes;
            if (bytes > size - at) return bad;
            at += bytes;
        }
    } else {
        const std::size_t bytes = le16(data + field_track_size);
        if (bytes == 0 || stored > (size - disk_info_bytes) / bytes) return bad;
        for (std::size_t i = 0; i < stored; ++i) {
            start[i] = disk_info_bytes + i * bytes;
            length[i] = bytes;
        }
    }

    // A two-sided disk of 80 tracks or more whose first sector holds the
    // PCW's record of its 720K format is that disk, both sides of
    // its 80 cylinders; every other disk gives side 0 of 40 tracks.
    if (sides == 2 && tracks >= pcw_cylinders) {
        SectorTrack first;
        CpcTrackFormat format;
        if (read_track(data + start[0], length[0], extended, first, format)) {
            const auto one = std::find_if(first.sectors.begin(), first.sectors.end(),
                                          [](const Sector& s) { return s.id == 1; });
            if (one != first.sectors.end() && pcw_720k_format_record(one->data.data())) {
                std::vector<SectorTrack> both(2 * pcw_cylinders);
                for (std::size_t i = 0; i < both.size(); ++i) {
                    both[i].place.cylinder = static_cast<int>(i / 2);
                    both[i].place.head = static_cast<int>(i % 2);
                    if (!read_track(data + start[i], length[i], extended, both[i], format)) return bad;
                }
                return lay_out_pcw_720k(both, out);
            }
        }
    }

    std::vector<SectorTrack> sector_tracks(tracks_used);
    std::vector<CpcTrackFormat> formats(tracks_used);
    for (std::size_t t = 0; t < tracks_used; ++t) {
        // An unformatted track (length 0) holds no sectors.
        sector_tracks[t].place.cylinder = static_cast<int>(t);
        if (!read_track(data + start[t * sides], length[t * sides], extended, sector_tracks[t], formats[t])) return bad;
    }
    return lay_out_cpc_dsk(sector_tracks, formats, out);
}
