// Commodore Amiga ADF images.
//
// An ADF image is the whole disk, 1760 blocks of 512 bytes.  On the Amiga
// the story is a file of the Old File System: each data block begins with a
// 24-byte block header (type, header key, sequence number, data size, next
// data block, checksum) and carries 488 bytes of the file in the rest.  The
// file's data blocks lie one after another on the disk, except that after
// every 72 data blocks comes an extension block listing the next 72; it holds
// no story bytes.
//
// The directory is not read.  The story header is looked for where the
// known release keeps it, then in front of the byte pair the story carries
// just behind its header, and last at every offset of the image.

#include <cstdio>

#include "extract/extraction/protocol.h"
#include "extract/readers/readers.h"

namespace {

constexpr std::int32_t adf_block_size = 512;
constexpr std::int32_t adf_image_size = 1760 * adf_block_size;  // 901120
constexpr std::int32_t ofs_block_header = 24;                   // six 32-bit words
constexpr std::int32_t ofs_data_size = adf_block_size - ofs_block_header;  // 488

// A file header (and each extension block) lists 72 data blocks; the
// extension block follows the 72 data blocks before it.  Counting the story's
// blocks from 0, blocks 72, 145, 218, ... hold no story bytes.
constexpr std::int32_t ofs_blocks_per_list = 72;

// Where the story's header lies on the known disk: 24 bytes into block 942.
constexpr std::int32_t known_header_offset = 942 * adf_block_size + ofs_block_header;  // 482328

// The story's bytes 65 and 66, just behind the header.
constexpr std::uint8_t marker_first = 0xAA;
constexpr std::uint8_t marker_second = 0x80;
constexpr std::int32_t marker_offset = 65;

// Offers the place in front of each marker pair, chunk by chunk from the
// known place to the last whole chunk of the image.  A pair split between
// two chunks is not seen.  Returns the first accepted offset, or -1.
std::int64_t find_marked_header(Extraction& x)
{
    std::uint8_t chunk[adf_block_size];
    for (std::int64_t base = known_header_offset; base + adf_block_size <= adf_image_size;
         base += adf_block_size) {
        read_image(x, 0, base, chunk, adf_block_size);
        for (std::int32_t p = 0; p + 1 < adf_block_size; ++p) {
            if (chunk[p] != marker_first || chunk[p + 1] != marker_second) continue;
            const std::int64_t candidate = base + p - marker_offset;
            if (check_story_header(x, 0, candidate)) return candidate;
        }
    }
    return -1;
}

} // namespace

void extract_amiga(Extraction& x, int)
{
    std::int64_t start = known_header_offset;
    if (!check_story_header(x, 0, start)) {
        start = find_marked_header(x);
        // The best header of the whole image, a later one winning a tie.
        if (start < 0) start = scan_story_headers(x, 0, 0, adf_image_size - story_header_size - 1);
        if (start < 0) start = 0;  // begin_story reports that nothing was found
    }

    begin_story(x, adf_image_size - start);

    // Each damaged stretch of the image the story is read from (a sector a
    // flux dump did not give cleanly) is warned of, as copy_story_bytes
    // warns of those it copies.
    std::uint8_t data[ofs_data_size];
    std::int64_t place = start;  // where block k's data area begins
    for (std::int32_t k = 0; x.story_remaining > 0; ++k, place += adf_block_size) {
        if (k % (ofs_blocks_per_list + 1) == ofs_blocks_per_list) continue;  // extension block
        const std::int32_t n = x.story_remaining < ofs_data_size ? x.story_remaining : ofs_data_size;
        read_image(x, 0, place, data, n);
        if (!x.image_damage[0].empty()) warn_of_damage_at(x, 0, place, n);
        note_story_span(x, 0, place, n);
        write_story_bytes(x, data, n);
    }

    report_checksum(x);
}
