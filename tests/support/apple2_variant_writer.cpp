#include "support/apple2_variant_writer.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::size_t sector_bytes = 256;
constexpr std::size_t track_bytes = 16 * sector_bytes;
constexpr std::size_t image_bytes = 35 * track_bytes;

const int dos_physical[16] = {0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15};
const int prodos_physical[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};

// Rewrites each track from one logical sequence into another.
Bytes reorder(const Bytes& from, const int* from_physical, const int* to_physical)
{
    if (from.size() != image_bytes) throw std::invalid_argument("not a 143360-byte sector image");
    Bytes to(image_bytes, 0);
    for (std::size_t t = 0; t < 35; ++t)
        for (std::size_t i = 0; i < 16; ++i)
            for (std::size_t j = 0; j < 16; ++j)
                if (from_physical[i] == to_physical[j])
                    for (std::size_t b = 0; b < sector_bytes; ++b)
                        to[t * track_bytes + j * sector_bytes + b] =
                            from[t * track_bytes + i * sector_bytes + b];
    return to;
}

void put32(Bytes& b, std::size_t at, std::uint64_t v)
{
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

Bytes prodos_order_of(const Bytes& dos_order)
{
    return reorder(dos_order, dos_physical, prodos_physical);
}

Bytes dos_order_of(const Bytes& prodos_order)
{
    return reorder(prodos_order, prodos_physical, dos_physical);
}

Bytes make_2mg(const Bytes& disk, const TwoMgOptions& o)
{
    const std::size_t at = o.data_at >= 0 ? static_cast<std::size_t>(o.data_at) : o.header_length;
    const std::size_t header = std::max<std::size_t>(64, o.header_length);
    Bytes image(std::max(header, at + disk.size()) + o.comment.size(), 0);
    const char magic[] = "2IMG";
    for (std::size_t i = 0; i < 4; ++i) image[i] = static_cast<std::uint8_t>(magic[i]);
    for (std::size_t i = 0; i < 4 && i < o.creator.size(); ++i)
        image[4 + i] = static_cast<std::uint8_t>(o.creator[i]);
    image[8] = static_cast<std::uint8_t>(o.header_length);
    image[9] = static_cast<std::uint8_t>(o.header_length >> 8);
    image[10] = 1;  // version
    put32(image, 12, o.format);
    put32(image, 20, o.blocks);
    put32(image, 24, o.data_offset >= 0 ? static_cast<std::uint64_t>(o.data_offset) : at);
    put32(image, 28, o.data_length >= 0 ? static_cast<std::uint64_t>(o.data_length) : disk.size());
    if (!o.comment.empty()) {
        put32(image, 32, at + disk.size());
        put32(image, 36, o.comment.size());
    }
    for (std::size_t i = 0; i < disk.size(); ++i) image[at + i] = disk[i];
    for (std::size_t i = 0; i < o.comment.size(); ++i)
        image[at + disk.size() + i] = static_cast<std::uint8_t>(o.comment[i]);
    return image;
}
