// The releases whose header carries no length, and the length and checksum
// a story of a header is expected to have.

#include "story/known_releases.h"

// Early stories carry no length in their header.  These releases are known,
// with their length in bytes and the checksum they should have.
const KnownRelease known_releases[known_release_count] = {
    {7, {'U', 'G', '3', 'A', 'U', '5'}, 85260, 0x6FB6},
    {15, {'8', '2', '0', '3', '0', '8'}, 82110, 0x7961},
    {17, {'8', '2', '0', '4', '2', '7'}, 82368, 0xCF13},
    {18, {'8', '2', '0', '5', '1', '2'}, 82422, 0xCF14},
    {18, {'8', '2', '0', '5', '1', '7'}, 82422, 0xCF14},
    {5, {'0', '0', '0', '0', '0', '0'}, 82836, 0xA8A4},
    {15, {'U', 'G', '3', 'A', 'U', '5'}, 78566, 0xE987},
    {23, {'8', '2', '0', '4', '2', '8'}, 75780, 0xE6DC},
    {25, {'8', '2', '0', '5', '1', '5'}, 75808, 0xDFA0},
    {18, {'8', '2', '0', '3', '1', '1'}, 111342, 0x39D5},
    {19, {'8', '2', '0', '4', '2', '7'}, 111420, 0x780E},
    {21, {'8', '2', '0', '5', '1', '2'}, 111706, 0xBF83},
    {2, {'A', 'S', '0', '0', '0', 'C'}, 82728, 0x7DC3},
    {12, {'8', '2', '1', '0', '2', '5'}, 0, 0x0000},
    {21, {'8', '3', '1', '2', '0', '8'}, 104704, 0x0000},
    {20, {'8', '3', '1', '1', '1', '9'}, 104740, 0x0000},
    {63, {'8', '9', '0', '6', '2', '2'}, 0, 0x0000},
    {77, {'8', '9', '0', '6', '1', '6'}, 0, 0x0000},
    {19, {'8', '2', '0', '7', '2', '1'}, 82586, 0x0000},
    {24, {'8', '5', '1', '1', '1', '8'}, 108638, 0x0000},
    {18, {'8', '6', '0', '9', '0', '4'}, 111052, 0x0000},
    {47, {'8', '7', '0', '9', '1', '5'}, 261952, 0x0000},
    {59, {'8', '6', '1', '1', '1', '4'}, 129022, 0x0000},
    {50, {'8', '6', '0', '7', '1', '1'}, 128988, 0x0000},
    {311, {'8', '9', '0', '5', '1', '0'}, 344224, 0x0000},
    {118, {'9', '6', '0', '3', '2', '5'}, 129012, 0x0000},
    {67, {'0', 0, 0, 0, 0, 0}, 107096, 0x0000},
};

namespace {

// Serials compare like strings of at most six characters: equal up to a
// zero byte both share, or over all six.
bool serials_match(const char* row, const std::uint8_t* header)
{
    for (int i = 0; i < story_serial_length; ++i) {
        if (static_cast<std::uint8_t>(row[i]) != header[i]) return false;
        if (row[i] == 0) return true;
    }
    return true;
}

} // namespace

void expected_story(const std::uint8_t* h, std::int32_t& length, std::uint16_t& checksum)
{
    const unsigned version = h[hdr_version];
    const std::uint16_t release = header_word(h, hdr_release);
    checksum = header_word(h, hdr_checksum);
    length = story_length_scale(version) * std::int32_t{header_word(h, hdr_file_length)};
    if (length != 0) return;
    for (const KnownRelease& row : known_releases) {
        if (row.release == release && (version == 1 || serials_match(row.serial, h + hdr_serial))) {
            checksum = row.checksum;
            length = row.length;
        }
    }
}
