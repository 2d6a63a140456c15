// Commodore 64/128 disk images (D64).
//
// A D64 image is the 683 sectors of a 1541 floppy, 256 bytes each, with no
// header and no error bytes: track after track from track 1, and within a
// track sector after sector from sector 0.  The 1541 writes more sectors on
// the longer outer tracks, in four zones: 21 sectors on tracks 1 to 17, 19 on
// tracks 18 to 24, 18 on tracks 25 to 30 and 17 on tracks 31 to 35.
//
// Infocom's disks carry no directory entry for the story: the interpreter
// reads it from fixed tracks and sectors, and each interpreter release has a
// layout of its own.  So the reader learns the story's version from the best
// header candidate, recognises the interpreter release by six bytes of its
// code on track 2, and takes the story's place from the tables below.
// Track 18 is the 1541's directory track: sector 0 holds the block
// availability map and is never story data, sector 1 the first directory
// sector, which only the version-3 layout leaves out as well.

#include <span>

#include "extract/extraction/protocol.h"
#include "extract/readers/readers.h"

namespace {

constexpr std::int64_t sector_size = 256;
constexpr int last_track_of_disk = 35;
constexpr int directory_track = 18;

// Sector 11 of track 2 holds six bytes of the version-3 and version-4
// interpreters that tell their releases apart; the version-5 interpreter is
// told by six bytes at sector 14 of track 2.
constexpr std::int64_t signature_offset_v3_v4 = 8192;
constexpr std::int64_t signature_offset_v5 = 8960;
constexpr int signature_length = 6;

// Sector 0 of tracks 3, 4 and 5: where the layouts below start the story.
constexpr std::int64_t header_candidates[] = {10752, 16128, 21504};

// One known interpreter release: six bytes of its code, and where it keeps
// the story.  Every row gives the track where the story starts.  Version-3
// rows then describe the one-disk layout (tracks 17 and 18 left out, sectors
// used per track); version-4 and version-5 rows the two-disk layout (the
// last story sector of disk 1, and whether sector 0 of track 20 on disk 2 is
// left out).
struct C64Interpreter {
    char letter;
    std::uint8_t signature[signature_length];
    int start_track;
    // one disk
    bool skip_track_17;
    bool skip_track_18;
    int sectors_used;
    // two disks
    int last_track;
    int last_sector;
    bool skip_track_20;
};

constexpr C64Interpreter c64_interpreters_v3[] = {
    {'1', {0xF5, 0x60, 0x20, 0xF7, 0x1F, 0x20}, 4, false, false, 16, 0, 0, false},
    {'2', {0x00, 0xD0, 0xF5, 0x60, 0x20, 0xF9}, 4, false, false, 16, 0, 0, false},
    {'A', {0xA0, 0x03, 0x20, 0x7B, 0x27, 0xA9}, 4, false, false, 16, 0, 0, false},
    {'B', {0x0F, 0xA8, 0xA6, 0x78, 0x20, 0xBA}, 5, true, true, 16, 0, 0, false},
    {'C', {0xFF, 0xA2, 0x0F, 0x20, 0xC9, 0xFF}, 5, true, false, 17, 0, 0, false},
    {'D', {0xDD, 0x27, 0x09, 0x30, 0x99, 0xF0}, 5, true, false, 17, 0, 0, false},
    {'E', {0xFF, 0xA2, 0x00, 0xC9, 0x0A, 0x90}, 5, true, false, 17, 0, 0, false},
    {'F', {0xA2, 0xEF, 0xA0, 0x27, 0xA9, 0x01}, 5, true, false, 17, 0, 0, false},
    {'G', {0x69, 0x6E, 0x75, 0x65, 0x2E, 0x0D}, 5, true, false, 17, 0, 0, false},  // "inue.\r"
    {'H', {0x45, 0x54, 0x55, 0x52, 0x4E, 0x5D}, 5, true, false, 17, 0, 0, false},  // "ETURN]"
};

constexpr C64Interpreter c64_interpreters_v4[] = {
    {'A', {0xDD, 0x30, 0x2D, 0xF0, 0x05, 0xCA}, 3, false, false, 0, 19, 10, false},
    {'B', {0x2A, 0x29, 0x7F, 0xC9, 0x0D, 0xF0}, 3, false, false, 0, 19, 10, false},
    {'L', {0x02, 0x69, 0x20, 0xA2, 0x06, 0xDD}, 3, false, false, 0, 11, 6, true},
};

constexpr C64Interpreter c64_interpreters_v5[] = {
    {'A', {0x01, 0xD0, 0x08, 0xA9, 0x12, 0x8D}, 5, false, false, 0, 21, 14, false},
    {'C', {0x20, 0x73, 0x2F, 0xA6, 0x7C, 0xCA}, 5, false, false, 0, 13, 6, true},
    {'E', {0xA5, 0x42, 0x88, 0x91, 0x3F, 0xA9}, 5, false, false, 0, 13, 6, true},
    {'H', {0x91, 0x3F, 0xA9, 0x00, 0x85, 0x3E}, 5, false, false, 0, 13, 6, true},
    {'J', {0x38, 0xE9, 0x02, 0x91, 0x3F, 0xB0}, 5, false, false, 0, 13, 6, true},
};

// A signature compares like a string of at most six characters: it ends at
// its first zero byte, which must be matched too, and the disk's bytes after
// it do not count.  So release 2 of version 3 takes any six bytes that begin
// with a zero byte.
bool signature_matches(const std::uint8_t* signature, const std::uint8_t* disk)
{
    for (int i = 0; i < signature_length; ++i) {
        if (disk[i] != signature[i]) return false;
        if (signature[i] == 0) return true;
    }
    return true;
}

// Byte offset of sector 0 of track t of the disk; tracks beyond the last
// one the layouts know (35) begin at the image's end, where any read fails
// (a 40-track image's tracks 36 to 40 are for its file system).
std::int64_t track_offset(const Extraction& x, int disk, int t)
{
    if (t > last_track_of_disk) return x.image_info[disk].size;
    std::int64_t sectors = 0;
    for (int i = 1; i < t; ++i) sectors += c64_sectors_in_track(i);
    return sectors * sector_size;
}

// Version 3: the story takes sectors 0 to sectors_used - 1 of every track
// from the start track on.  The directory track gives sectors 2 onwards
// instead, as its sectors 0 and 1 hold the map and the directory.  After
// each track the walk goes on at sector 0 of the next one.
void copy_one_disk(Extraction& x, const C64Interpreter& row)
{
    const std::int64_t tracks = last_track_of_disk + 1 - row.start_track -
                                (row.skip_track_17 ? 1 : 0) - (row.skip_track_18 ? 1 : 0);
    begin_story(x, tracks * row.sectors_used * sector_size);

    int track = row.start_track;
    while (x.story_remaining > 0) {
        if (track == 17 && row.skip_track_17) ++track;
        if (track == directory_track && row.skip_track_18) ++track;
        const int first_sector = track == directory_track ? 2 : 0;
        seek_image(x, 0, track_offset(x, 0, track) + first_sector * sector_size);
        for (int k = 0; k < row.sectors_used && x.story_remaining > 0; ++k) copy_story_block(x, 0);
        ++track;
    }
    report_checksum(x);
}

// Versions 4 and 5: the story takes every sector of disk 1 from the start
// track up to the row's last sector, and goes on from track 1 of disk 2.
// Sector 0 of the directory track is passed over on both disks, and on
// disk 2 of some releases sector 0 of track 20 too.
void copy_two_disks(Extraction& x, const C64Interpreter& row)
{
    begin_story(x, 0);  // how much the disks hold is not known: the version's largest size

    int disk = 0;
    int track = row.start_track;
    int n = 0;
    while (x.story_remaining > 0) {
        if (n == 0 && (track == directory_track || (disk == 1 && track == 20 && row.skip_track_20)))
            n = 1;
        // Past the last track the offset is the image's end, and the read
        // fails: the story does not fit the disks.
        seek_image(x, disk, track_offset(x, disk, track) + n * sector_size);
        copy_story_block(x, disk);

        if (disk == 0 && track == row.last_track && n == row.last_sector) {
            disk = 1;
            track = 1;
            n = 0;
        } else if (++n >= c64_sectors_in_track(track)) {
            ++track;
            n = 0;
        }
    }
    report_checksum(x);
}

// The interpreter releases of one story version: where their signature
// lies, their rows, and the walk their layout takes.
struct C64Version {
    unsigned version;
    std::int64_t signature_offset;
    std::span<const C64Interpreter> rows;
    void (*copy)(Extraction& x, const C64Interpreter& row);
};

constexpr C64Version c64_versions[] = {
    {3, signature_offset_v3_v4, c64_interpreters_v3, copy_one_disk},
    {4, signature_offset_v3_v4, c64_interpreters_v4, copy_two_disks},
    {5, signature_offset_v5, c64_interpreters_v5, copy_two_disks},
};

// Reads the six bytes at the version's signature place of image 0, prints
// the release they name (the first row they match) and returns its row.
const C64Interpreter& identify_interpreter(Extraction& x, const C64Version& v)
{
    std::uint8_t disk[signature_length];
    read_image(x, 0, v.signature_offset, disk, signature_length);
    for (const C64Interpreter& row : v.rows) {
        if (!signature_matches(row.signature, disk)) continue;
        say(x, "Detected V%u interpreter '%c'.\n", v.version, row.letter);
        return row;
    }
    fatal(Failure::no_interpreter_version);
}

} // namespace

void extract_c64(Extraction& x, int count)
{
    if (count >= 3) fatal(Failure::too_many_for_c64);

    // Only the version counts here: each interpreter release puts the story
    // where its row says, whichever candidate won.  With none accepted the
    // best header is still all zero bytes, version 0.
    for (std::int64_t offset : header_candidates) check_story_header(x, 0, offset);
    const unsigned version = x.best_header.bytes[hdr_version];

    if (version >= 4 && count == 1) fatal(Failure::takes_two_images);
    if (version <= 3 && count == 2) fatal(Failure::takes_one_image);

    for (const C64Version& v : c64_versions) {
        if (v.version != version) continue;
        const C64Interpreter& row = identify_interpreter(x, v);
        v.copy(x, row);
        return;
    }
    fatal(Failure::no_story_start);
}
