// Amstrad CPC disk images in the DSK format.
//
// The CPC's disks are one-sided, 40 tracks of 9 sectors of 512 bytes.  A DSK
// image of such a disk is a 256-byte disk information block followed by the
// tracks, each a 256-byte track information block and the nine sectors'
// data.  The track information block lists the sectors in the order they
// are stored, eight bytes per slot (C, H, R, N, ST1, ST2 and two more); the
// R byte is the sector's ID.  CPC formats number their sectors 0xC1 to 0xC9
// (data format), 0x41 to 0x49 (system format) or 1 to 9, and the slots may
// hold them in any order, so the reader goes by the IDs.
//
// On an Infocom disk the story is the one file with the extension "DAT" in
// the disk's CP/M file system: 1 KB allocation blocks, each two sectors,
// named by the directory entries of the file's extents.
#include "extract/extraction/protocol.h"
#include "extract/readers/readers.h"

namespace {

constexpr std::int32_t cpc_disk_info_size = 256;
constexpr std::int32_t cpc_track_info_size = 256;
constexpr std::int32_t cpc_sector_size = 512;
constexpr std::int32_t cpc_sectors_per_track = 9;
constexpr std::int32_t cpc_track_size =
    cpc_track_info_size + cpc_sectors_per_track * cpc_sector_size;  // 4864
// In a track information block: the sector information list, and the ID
// (R) byte within each of its 8-byte entries.
constexpr std::int32_t cpc_sector_list = 24;
constexpr std::int32_t cpc_sector_entry_size = 8;
constexpr std::int32_t cpc_sector_entry_id = 2;

// CP/M 2.2 directory entries, 32 bytes; only the directory's first sector
// is searched.
constexpr int cpm_entry_size = 32;
constexpr int cpm_entries_searched = cpc_sector_size / cpm_entry_size;  // 16
constexpr int cpm_user = 0;
constexpr int cpm_extension = 9;
constexpr int cpm_extent = 12;
constexpr int cpm_record_count = 15;
constexpr int cpm_blocks = 16;
constexpr int cpm_records_per_extent = 128;  // 16 KB of 128-byte records
constexpr int cpm_records_per_block = 8;     // 1 KB blocks
constexpr std::uint8_t cpm_attribute_bit = 0x80;

// Stored block values count in pairs of logical sectors from sector 0;
// 360 sectors make 180 of them.
constexpr int cpc_block_limit = 180;

// The directory of the system format follows two reserved tracks; that of
// the data format starts the disk.
constexpr std::int32_t cpc_system_directory = 18;
constexpr std::int32_t cpc_data_directory = 0;

// The most 1 KB blocks the story's extents may name; a directory naming
// more is not taken.
constexpr int cpc_max_blocks = 128;

// The sector map of the track mapped last: for each sector index within the
// track, the storage slot that holds it.  A track's map is read once and kept
// until the next track is asked for.
struct CpcTrackMap {
    std::int32_t track = -1;
    std::int32_t slot[cpc_sectors_per_track] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
};

// The byte offset of a logical sector's data in image 0.
std::int32_t cpc_sector_offset(Extraction& x, CpcTrackMap& map, std::int32_t logical)
{
    const std::int32_t track = logical / cpc_sectors_per_track;
    const std::int32_t index = logical % cpc_sectors_per_track;
    const std::int32_t track_start = cpc_disk_info_size + track * cpc_track_size;

    if (track != map.track) {
        for (std::int32_t slot = 0; slot < cpc_sectors_per_track; ++slot) {
            std::uint8_t id = 0;
            read_image(x, 0, track_start + cpc_sector_list + cpc_sector_entry_size * slot +
                              cpc_sector_entry_id,
                       &id, 1);
            // Only the low four bits number the sector within its track.
            const int id_index = (id & 0x0F) - 1;
            if (id_index < 0 || id_index >= cpc_sectors_per_track)
                fatal(Failure::bad_format);
            map.slot[id_index] = slot;
        }
        map.track = track;
    }
    return track_start + cpc_track_info_size + cpc_sector_size * map.slot[index];
}

// The story file's stored block values from the directory at logical sector
// `directory`; returns how many, 0 when the directory holds no story.
int read_cpc_directory(Extraction& x, CpcTrackMap& map, std::int32_t directory,
                       std::uint8_t (&block_list)[cpc_max_blocks])
{
    int blocks = 0;
    int extents = 0;
    const std::int32_t first = cpc_sector_offset(x, map, directory);

    for (int e = 0; e < cpm_entries_searched; ++e) {
        std::uint8_t entry[cpm_entry_size];
        read_image(x, 0, first + cpm_entry_size * e, entry, cpm_entry_size);

        // The story's extents, user 0, in order; the attribute flags ride
        // in the extension's high bits.
        if (entry[cpm_user] != 0 || entry[cpm_extent] != extents) continue;
        if ((entry[cpm_extension] & ~cpm_attribute_bit) != 'D' ||
            (entry[cpm_extension + 1] & ~cpm_attribute_bit) != 'A' ||
            (entry[cpm_extension + 2] & ~cpm_attribute_bit) != 'T')
            continue;

        const int records = entry[cpm_record_count];
        if (records > cpm_records_per_extent) return 0;
        const int used = (records + cpm_records_per_block - 1) / cpm_records_per_block;
        for (int b = 0; b < used; ++b) {
            if (blocks == cpc_max_blocks) return 0;
            const int stored = entry[cpm_blocks + b] + directory / 2;
            if (stored >= cpc_block_limit) return 0;
            block_list[blocks++] = static_cast<std::uint8_t>(stored);
        }
        ++extents;
    }
    return blocks;
}

} // namespace

void extract_cpc(Extraction& x, int count)
{
    if (count >= 2) fatal(Failure::too_many_for_cpc);

    CpcTrackMap map;
    std::uint8_t block_list[cpc_max_blocks];
    int blocks = read_cpc_directory(x, map, cpc_system_directory, block_list);
    if (blocks == 0) blocks = read_cpc_directory(x, map, cpc_data_directory, block_list);
    if (blocks == 0) fatal(Failure::bad_format);

    // The story header is the first 64 bytes of the file; begin_story tells
    // when it is not there.
    check_story_header(x, 0, cpc_sector_offset(x, map, 2 * std::int32_t{block_list[0]}));
    begin_story(x, std::int64_t{blocks} * 1024);

    for (int b = 0; b < blocks && x.story_remaining > 0; ++b) {
        const std::int32_t first_sector = 2 * std::int32_t{block_list[b]};
        for (std::int32_t half = 0; half < 2; ++half) {
            seek_image(x, 0, cpc_sector_offset(x, map, first_sector + half));
            copy_story_block(x, 0);
            copy_story_block(x, 0);
        }
    }
    report_checksum(x);
}
