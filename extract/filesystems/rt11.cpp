// RT-11's file system.
//
// Blocks are 512 bytes, words little-endian.  Blocks 0 to 5 are the
// system's (block 0 the boot block, block 1 the home block); the directory
// begins at block 6, or where the home block's word at byte 0724 (octal)
// says.  Every file is contiguous: the directory gives its first block by
// adding the lengths of the entries before it to its segment's first data
// block.
//
// The directory is a chain of segments of two blocks each, segment n
// (from 1) at the directory's first block + 2 (n - 1).  A segment begins
// with five words: the segments the directory has (1 to 31), the next
// segment in the chain (0: the last), the highest segment in use (in the
// first segment only), the extra bytes of each entry, and the block where
// the data of this segment's entries begins.  Entries of seven words (and
// the extra bytes) follow: the status word (0400 tentative, 01000 empty
// area, 02000 permanent file, 04000 end of segment, 0100000 protected),
// the name as two RADIX-50 words and the type as one, the length in
// blocks, the channel and job of a tentative file, the creation date.
//
// Permanent files are listed, NAME.TYP, each one run of its blocks; empty
// areas and tentative files take their blocks in the count and are not
// listed.
//
// Bounds: the chain is followed through at most 31 segments, each once (a
// segment that links to one already read ends the directory); the entries
// of a segment end at its end-of-segment word or at the segment's last
// whole entry; a file whose blocks pass the volume's end is cut there,
// truncated.
#include "extract/filesystems/rt11.h"

#include <algorithm>

#include "extract/filesystems/file_runs.h"
#include "story/bytes.h"

namespace {

constexpr std::int64_t block_bytes = 512;
constexpr std::int64_t segment_bytes = 2 * block_bytes;
constexpr int most_segments = 31;
constexpr int header_words = 5;
constexpr std::uint16_t entry_tentative = 0400, entry_empty = 01000, entry_permanent = 02000,
                        entry_end_of_segment = 04000;



// The directory's first block: the home block's word, where it is one.
std::int64_t first_directory_block(const std::uint8_t* image, std::size_t size)
{
    const std::int64_t home = le16(image + block_bytes + 0724);
    const std::int64_t blocks = static_cast<std::int64_t>(size) / block_bytes;
    return home >= 2 && home + 2 <= blocks ? home : 6;
}

bool segment_header_sound(const std::uint8_t* s, std::int64_t blocks)
{
    const int total = le16(s), highest = le16(s + 4), extra = le16(s + 6);
    const std::int64_t data = le16(s + 8);
    return total >= 1 && total <= most_segments && highest >= 1 && highest <= total &&
           extra % 2 == 0 && extra <= 2 * (512 - header_words - 7) && data >= 6 + 2 * total && data <= blocks;
}

} // namespace

std::string rad50_text(std::uint16_t word)
{
    static const char set[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$.%0123456789";
    std::string s;
    const int digits[3] = {word / 1600, word / 40 % 40, word % 40};
    for (int d : digits) s += d < 40 ? set[d] : '_';
    return s;
}

bool rt11_volume(const std::uint8_t* image, std::size_t size)
{
    const std::int64_t blocks = static_cast<std::int64_t>(size) / block_bytes;
    if (blocks < 8) return false;
    const std::int64_t first = first_directory_block(image, size);
    const std::uint8_t* s = image + first * block_bytes;
    if (!segment_header_sound(s, blocks)) return false;
    // The first entry's status is one of the four kinds.
    const std::uint16_t status = le16(s + 2 * header_words) & 07400;
    return status == entry_tentative || status == entry_empty || status == entry_permanent ||
           status == entry_end_of_segment;
}

Failure list_rt11(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    if (!rt11_volume(image, size)) return Failure::bad_format;  // no RT-11 directory
    const std::int64_t volume = static_cast<std::int64_t>(size);
    const std::int64_t blocks = volume / block_bytes;
    const std::int64_t first = first_directory_block(image, size);
    const std::uint8_t* head = image + first * block_bytes;
    const int total = le16(head);
    const std::int64_t entry_bytes = 14 + le16(head + 6);

    bool read[most_segments + 1] = {};
    for (int n = 1; n >= 1 && n <= total && !read[n];) {
        read[n] = true;
        const std::int64_t at = (first + 2 * (n - 1)) * block_bytes;
        if (at + segment_bytes > volume) break;
        const std::uint8_t* s = image + at;
        std::int64_t block = le16(s + 8);
        for (std::int64_t e = 2 * header_words; e + entry_bytes <= segment_bytes; e += entry_bytes) {
            const std::uint8_t* entry = s + e;
            const std::uint16_t status = le16(entry);
            if ((status & entry_end_of_segment) != 0) break;
            const std::int64_t length = le16(entry + 8);
            if ((status & entry_permanent) != 0) {
                DiskFile f;
                std::string name = rad50_text(le16(entry + 2)) + rad50_text(le16(entry + 4));
                std::string type = rad50_text(le16(entry + 6));
                while (!name.empty() && name.back() == ' ') name.pop_back();
                while (!type.empty() && type.back() == ' ') type.pop_back();
                f.name = name + "." + type;
                f.length = length * block_bytes;
                const std::int64_t end = std::min(block + length, blocks);
                if (block < blocks) append_run(f, block * block_bytes, (end - block) * block_bytes);
                f.truncated = block + length > blocks;
                files.push_back(std::move(f));
            }
            block += length;
        }
        n = le16(s + 2);
    }
    return Failure::none;
}
