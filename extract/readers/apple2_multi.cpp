// Apple II games spread over four or five sides.
//
// Each side is a ProDOS volume holding one data file of the game, named
// after the game and the side ("ZORK0.D1", "ZORK0.D2", ...).  The story is
// cut into pages of 512 bytes, each stored in one block of one of these
// files; a page map at the start of side 1's data file says where every page
// lies.  ProDOS counts blocks of 512 bytes: block b is sectors 2b and 2b + 1
// of the side under ProDOS's sector order.
//
// Page map (all words big-endian):
//   0   word   greater than 256: the map continues into the file's block 1
//   2   word   n, the number of side records
//   20  ...    n side records for sides 1 to n, one after the other:
//                0  4 bytes  not used
//                4  word     r, the number of ranges
//                6  2 bytes  not used
//                8  r ranges of three words: first page, last page, and the
//                   index in the side's data file of the first page
#include <cstring>

#include "extract/extraction/protocol.h"
#include "extract/readers/readers.h"

namespace {

struct Game {
    const char* name;
};

// Tried in this order against the volume name.
constexpr Game games[] = {{"ZORK0"}, {"SHOGUN"}, {"JOURNEY"}, {"ARTHUR"}};

// The volume directory is block 2; its first half holds the directory header
// (volume name at byte 5) and the first file entries, 39 bytes each, with
// the name at byte 1 and the key (index) block pointer at byte 17.
constexpr std::int64_t volume_name_offset = 2821;
constexpr int volume_name_length = 12;
constexpr int directory_entry_size = 39;
constexpr int entry_key_block_offset = 16;  // from the entry's name
constexpr int file_entries_looked_at = 4;

constexpr int sector_size = 256;
constexpr int block_size = 512;

constexpr std::uint32_t map_continues_above = 256;
constexpr std::uint32_t map_side_count = 2;
constexpr std::uint32_t map_first_record = 20;
constexpr std::uint32_t record_range_count = 4;
constexpr std::uint32_t record_header_size = 8;
constexpr std::uint32_t range_size = 6;

// The page map of side 1's data file (its first two blocks), and the block
// numbers of each side's data file from its index block (row j for image j).
constexpr int page_map_size = 2 * block_size;
constexpr int side_block_rows = 5;
constexpr int index_entries = 256;

// What one extraction learns from the sides before it copies the story.
struct MultiSideGame {
    int sides_given = 0;  // find_page refuses a side beyond them
    std::uint8_t page_map[page_map_size] = {};
    std::uint16_t side_blocks[side_block_rows][index_entries] = {};
};

// ProDOS block b is sectors 2b and 2b + 1 under ProDOS's sector order.
std::int32_t block_offset(std::int32_t block, std::int32_t half)
{
    return interleave_offset(scheme_prodos, 2 * block + half);
}

// Reads block b of image in its two halves.
void read_block(Extraction& x, int image, std::int32_t block, std::uint8_t* bytes)
{
    read_image(x, image, block_offset(block, 0), bytes, sector_size);
    read_image(x, image, block_offset(block, 1), bytes + sector_size, sector_size);
}

std::uint16_t page_map_word(const MultiSideGame& game, std::uint32_t position)
{
    if (position > page_map_size - 2) fatal(Failure::bad_format);
    return be16(game.page_map + position);
}

// The side and the block of that side which hold story page `page`.
void find_page(const MultiSideGame& game, std::uint16_t page, int& side, std::uint16_t& block)
{
    std::uint32_t position = map_first_record;
    for (int s = 0; s < page_map_word(game, map_side_count); ++s) {
        const std::uint16_t ranges = page_map_word(game, position + record_range_count);
        position += record_header_size;
        for (std::uint16_t q = 0; q < ranges; ++q) {
            const std::uint16_t first = page_map_word(game, position);
            const std::uint16_t last = page_map_word(game, position + 2);
            const std::uint16_t first_index = page_map_word(game, position + 4);
            position += range_size;
            if (first <= page && page <= last) {
                const std::int32_t index = page - first + first_index;
                // A side that was not given (or has no row) cannot hold it.
                if (index >= index_entries || s >= game.sides_given || s >= side_block_rows)
                    fatal(Failure::bad_format);
                side = s;
                block = game.side_blocks[s][index];
                return;
            }
        }
    }
    fatal(Failure::bad_format);
}

} // namespace

void extract_apple_multi_disk(Extraction& x, int count)
{
    MultiSideGame game;
    game.sides_given = count;

    const char* game_name = nullptr;
    for (int j = 0; j < count; ++j) {
        std::uint8_t volume[volume_name_length];
        read_image(x, j, volume_name_offset, volume, volume_name_length);

        const char* name = nullptr;
        for (const Game& g : games)
            if (name == nullptr && std::memcmp(volume, g.name, std::strlen(g.name)) == 0)
                name = g.name;
        if (name == nullptr) fatal(Failure::unknown_game_image);

        // The byte right after the name is a separator; the next is the side.
        const std::size_t length = std::strlen(name);
        const int side = volume[length + 1] - '0';
        say(x, "Image identified as %s side %d.\n", name, side);
        if (j != 0 && name != game_name) fatal(Failure::sides_of_other_games);
        if (side != j + 1) fatal(Failure::sides_out_of_order);
        game_name = name;

        char file_name[16];
        std::snprintf(file_name, sizeof file_name, "%s.D%d", name, side);
        const std::size_t file_name_length = std::strlen(file_name);
        std::int32_t index_block = -1;
        for (int k = 1; k <= file_entries_looked_at && index_block < 0; ++k) {
            const std::int64_t entry = volume_name_offset + directory_entry_size * k;
            std::uint8_t entry_name[volume_name_length];
            read_image(x, j, entry, entry_name, volume_name_length);
            if (std::memcmp(entry_name, file_name, file_name_length) == 0) {
                std::uint8_t key;
                read_image(x, j, entry + entry_key_block_offset, &key, 1);
                index_block = key;
            }
        }
        if (index_block < 0) fatal(Failure::bad_format);

        // An index block lists the file's blocks: low bytes in its first
        // half, high bytes in its second.
        std::uint8_t index[block_size];
        read_block(x, j, index_block, index);
        for (int e = 0; e < index_entries; ++e)
            game.side_blocks[j][e] =
                static_cast<std::uint16_t>(index[e] | (index[sector_size + e] << 8));
    }

    read_block(x, 0, game.side_blocks[0][0], game.page_map);
    if (page_map_word(game, 0) > map_continues_above)
        read_block(x, 0, game.side_blocks[0][1], game.page_map + block_size);

    int side = 0;
    std::uint16_t block = 0;
    find_page(game, 0, side, block);
    check_story_header(x, side, block_offset(block, 0));
    begin_story(x, 0);

    for (std::int32_t p = 0; x.story_remaining > 0; ++p) {
        find_page(game, static_cast<std::uint16_t>(p), side, block);
        seek_image(x, side, block_offset(block, 0));
        copy_story_block(x, side);
        seek_image(x, side, block_offset(block, 1));
        copy_story_block(x, side);
    }
    report_checksum(x);
}
