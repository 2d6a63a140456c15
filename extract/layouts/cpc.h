// The standard CPC DSK image the CPC reader takes, from sector tracks: the
// 256-byte disk information block ("MV - CPCEMU Disk-File\r\nDisk-Info\r\n",
// 40 tracks, 1 side, each track 4864 bytes), then for each of the 40 tracks
// of side 0 its 256-byte track information block ("Track-Info\r\n", track
// number, data rate and recording mode, size code 2, 9 sectors, gap, filler,
// and the sector information list: C, H, R, N, ST1, ST2) and its 9 sectors
// of 512 bytes in the list's order (194816 bytes in all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/tracks.h"

constexpr std::size_t cpc_tracks = 40;
constexpr std::size_t cpc_sectors_per_track = 9;
constexpr std::size_t cpc_sector_bytes = 512;
constexpr std::size_t cpc_disk_info_bytes = 256;
constexpr std::size_t cpc_track_info_bytes = 256;
constexpr std::size_t cpc_track_bytes = cpc_track_info_bytes + cpc_sectors_per_track * cpc_sector_bytes;  // 4864
constexpr std::size_t cpc_image_bytes = cpc_disk_info_bytes + cpc_tracks * cpc_track_bytes;            // 194816

// What a track information block says beside its sectors.
struct CpcTrackFormat {
    std::uint8_t data_rate = 0;
    std::uint8_t recording_mode = 0;
    std::uint8_t gap = 0;
    std::uint8_t filler = 0;
};

// Lays the 40 tracks out (tracks[t] is track t: 9 sectors of 512 bytes,
// each with its ID and the floppy controller's ST1 and ST2 in status).  A
// sector whose status says it was not read cleanly (ST1 data error, no
// data or missing address mark; ST2 data error in the data field or
// missing data address mark) gets a damage stretch naming its status.
// Failure::bad_format when a track is not of 9 sectors of 512 bytes.
Failure lay_out_cpc_dsk(const std::vector<SectorTrack>& tracks, const std::vector<CpcTrackFormat>& formats,
                        ConvertOutput& out);

// The Amstrad PCW's raw 720K disk (pcw_image) from the sector tracks of a
// two-sided DSK: tracks[2 * c + h] is cylinder c head h, 9 sectors of 512
// bytes numbered 1 to 9 in any order.  The image holds them cylinder by
// cylinder, both sides in turn, each track's sectors by number (80 x 2 x 9
// x 512 = 737280 bytes).  A sector whose status says it was not read
// cleanly gets a damage stretch naming its status.  Failure::bad_format
// when a track is not of those sectors.
constexpr std::size_t pcw_cylinders = 80;
constexpr std::size_t pcw_image_bytes = pcw_cylinders * 2 * cpc_sectors_per_track * cpc_sector_bytes;
Failure lay_out_pcw_720k(const std::vector<SectorTrack>& tracks, ConvertOutput& out);
