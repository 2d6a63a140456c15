// The checks of a story over its bytes in order: header, length, sum, brand.
#include "rename/story_scan.h"

#include <cstring>

namespace {

// The story's end, from the first 30 bytes of the header.
void settle_story_end(StoryScan& scan)
{
    unsigned version = scan.header[hdr_version];
    unsigned file_length = header_word(scan.header, hdr_file_length);
    if (version == 0 || version > 8)
        scan.story_end = story_header_size;
    else if (file_length == 0)
        scan.story_end = UINT64_MAX;
    else
        scan.story_end = static_cast<std::uint64_t>(file_length) *
                         static_cast<std::uint64_t>(story_length_scale(version));
    scan.story_end_known = true;
    if (scan.want_brand) scan.want_brand = scan.story_end > 0 && brand_allowed(scan.header + hdr_serial);
}

// The brand search over one piece of the story: first across the seam with
// the bytes carried from before (a brand that starts in them), then inside
// the piece; then the piece's last bytes are carried on.
void search_brand(StoryScan& scan, const std::uint8_t* bytes, std::size_t count)
{
    std::size_t at = 0;
    std::string ifid;
    if (scan.carry_length > 0) {
        std::uint8_t seam[2 * longest_brand];
        std::size_t head = count < longest_brand ? count : longest_brand;
        std::memcpy(seam, scan.carry, scan.carry_length);
        std::memcpy(seam + scan.carry_length, bytes, head);
        if (find_brand(seam, scan.carry_length + head, at, ifid) && at < scan.carry_length) {
            scan.brand_found = true;
            scan.brand = ifid;
            return;
        }
    }
    if (find_brand(bytes, count, at, ifid)) {
        scan.brand_found = true;
        scan.brand = ifid;
        return;
    }
    constexpr std::size_t keep = sizeof scan.carry;
    if (count >= keep) {
        std::memcpy(scan.carry, bytes + count - keep, keep);
        scan.carry_length = keep;
    } else {
        std::size_t from_old = scan.carry_length + count > keep ? keep - count : scan.carry_length;
        std::memmove(scan.carry, scan.carry + scan.carry_length - from_old, from_old);
        std::memcpy(scan.carry + from_old, bytes, count);
        scan.carry_length = from_old + count;
    }
}

} // namespace

void scan_start(StoryScan& scan, bool want_brand)
{
    scan = StoryScan{};
    scan.want_brand = want_brand;
}

void scan_bytes(StoryScan& scan, const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t start = scan.seen;
    scan.seen += count;
    if (start < story_header_size) {
        std::size_t take = static_cast<std::size_t>(story_header_size - start);
        if (take > count) take = count;
        std::memcpy(scan.header + start, bytes, take);
    }
    if (!scan.story_end_known) {
        if (scan.seen < smallest_story) return;
        settle_story_end(scan);
        // The few bytes of earlier pieces, all inside the header, are
        // searched now that the search is known to be wanted.
        if (scan.want_brand && start > 0) search_brand(scan, scan.header, static_cast<std::size_t>(start));
    }
    // The part of this piece inside the story.
    if (start >= scan.story_end) return;
    std::size_t inside = count;
    if (scan.story_end - start < inside) inside = static_cast<std::size_t>(scan.story_end - start);

    if (scan.seen > story_header_size) {
        std::size_t from = start < story_header_size
                               ? static_cast<std::size_t>(story_header_size - start)
                               : 0;
        std::uint32_t sum = scan.sum;
        for (std::size_t i = from; i < inside; ++i) sum += bytes[i];
        scan.sum = sum;
    }
    if (scan.want_brand && !scan.brand_found) search_brand(scan, bytes, inside);
}

std::uint64_t scan_bytes_needed(const StoryScan& scan, std::uint64_t data_length)
{
    if (!scan.story_end_known) return data_length;
    return scan.story_end < data_length ? scan.story_end : data_length;
}

StoryVerdict scan_verdict(const StoryScan& scan, std::uint32_t data_length)
{
    StoryVerdict v;
    const std::uint8_t* h = scan.header;
    v.version = h[hdr_version];
    v.release = header_word(h, hdr_release);
    v.file_length = header_word(h, hdr_file_length);
    v.checksum = header_word(h, hdr_checksum);
    v.version_valid = v.version >= 1 && v.version <= 8;
    if (!v.version_valid) return v;
    v.length = v.file_length == 0
                   ? data_length
                   : v.file_length * static_cast<std::uint32_t>(story_length_scale(v.version));
    v.length_differs = v.length != data_length;
    v.sum = scan.sum & 0xFFFF;
    v.checksum_right = v.sum == v.checksum;
    return v;
}
