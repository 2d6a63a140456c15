// Atari 800/XL/XE disk images in the ATR format.
//
// An ATR image is a 16-byte header followed by the disk's 128-byte sectors,
// numbered from 1, so sector n lies at 16 + (n - 1) * 128.  Infocom's Atari
// disks hold the story in one run of consecutive sectors; a game too large
// for one disk goes on at sector 1 of a second disk.  The story's header
// tells which: bit 2 of flags1 marks a two-disk game, and disk 1 holds the
// story up to its high memory base.
#include "extract/extraction/protocol.h"
#include "extract/readers/readers.h"

namespace {

constexpr std::int32_t atr_header_size = 16;
// The part of an image this reader uses: 720 sectors of 128 bytes.  A
// 1040-sector image (133136 bytes) is read only over these.
constexpr std::int32_t atari_disk_size = atr_header_size + 720 * 128;  // 92176
constexpr std::int32_t atari_disk_data = 720 * 128;                    // 92160

// The story is copied, and searched for, in blocks of two sectors.
constexpr std::int32_t atari_block_size = 256;

// Where the interpreters of the known releases put the story: sectors 64, 57
// and 73.
constexpr std::int32_t atari_place_64 = atr_header_size + 63 * 128;  // 8080
constexpr std::int32_t atari_place_57 = atr_header_size + 56 * 128;  // 7184
constexpr std::int32_t atari_place_73 = atr_header_size + 72 * 128;  // 9232

constexpr std::uint8_t flag_two_disks = 0x04;  // flags1 bit 2

} // namespace

void extract_atari(Extraction& x, int count)
{
    if (count >= 3) fatal(Failure::too_many_for_atari);

    // The known places first.  check_story_header keeps a candidate only
    // when it scores at least as well as the best so far, so start follows
    // the best header; sector 73 ends the search when it is accepted.
    std::int32_t start = 0;
    if (check_story_header(x, 0, atari_place_64)) start = atari_place_64;
    if (check_story_header(x, 0, atari_place_57)) start = atari_place_57;
    if (check_story_header(x, 0, atari_place_73)) {
        start = atari_place_73;
    } else if (start == 0) {
        // Otherwise the story may begin at any odd-numbered sector.
        for (std::int32_t offset = atr_header_size; offset < atari_disk_size;
             offset += atari_block_size) {
            if (check_story_header(x, 0, offset)) start = offset;
        }
    }

    // From the start to the end of disk 1, plus all of disk 2.
    std::int32_t available = atari_disk_size - start;
    if (count == 2) available += atari_disk_data;
    begin_story(x, available);

    const bool two_disks = (x.best_header.bytes[hdr_flags1] & flag_two_disks) != 0;
    if (two_disks && count == 1) fatal(Failure::takes_two_images);
    if (!two_disks && count == 2) fatal(Failure::takes_one_image);

    // Disk 1 supplies whole blocks up to and including the one that reaches
    // high memory; disk 2 the rest, from its first sector.
    const std::int32_t high_memory = header_word(x.best_header.bytes, hdr_high_memory);
    int image = 0;
    std::int32_t taken_from_disk_1 = 0;
    seek_image(x, 0, start);
    while (x.story_remaining > 0) {
        copy_story_block(x, image);
        if (count == 2 && image == 0) {
            taken_from_disk_1 += atari_block_size;
            if (taken_from_disk_1 >= high_memory) {
                seek_image(x, 1, atr_header_size);
                image = 1;
            }
        }
    }
    report_checksum(x);
}
