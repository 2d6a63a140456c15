// Macintosh DiskCopy 4.2 images: an 84-byte header, the disk's data (its
// 512-byte blocks in order) and the blocks' 12-byte tags.  The header holds
// the disk's name (a Pascal string in 64 bytes), the data and tag sizes
// (32-bit big-endian at 0x40 and 0x44), their checksums (0x48 and 0x4C),
// the disk format (0x50: 0 400K, 1 800K, 2 720K, 3 1440K), a format byte
// (0x51) and the word 0x0100 at 0x52.  The bare image is the data.
//
// The checksum is the 32-bit sum of the data's big-endian 16-bit words,
// rotated right by one bit after each addition.  A wrong data checksum is a
// warning, not the end of the run: the story inside has a checksum of its
// own, which decides whether what comes out is good.
#include <cstdio>

#include "extract/sources/converters.h"
#include "story/bytes.h"

namespace {

constexpr std::size_t header_bytes = 84;
constexpr std::uint32_t data_sizes[] = {409600, 819200, 737280, 1474560};

std::uint32_t diskcopy_checksum(const std::uint8_t* p, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += std::uint32_t(p[i]) << 8 | p[i + 1];
        sum = sum >> 1 | sum << 31;
    }
    return sum;
}

} // namespace

Failure convert_dc42(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    constexpr Failure bad = Failure::bad_format;
    if (size < header_bytes || data[0] > 63 || data[0x52] != 0x01 || data[0x53] != 0x00) return bad;
    const std::uint32_t data_size = be32(data + 0x40);
    const std::uint32_t tag_size = be32(data + 0x44);
    bool known = false;
    for (std::uint32_t s : data_sizes) known = known || s == data_size;
    if (!known || std::uint64_t(header_bytes) + data_size + tag_size != size) return bad;
    const std::uint8_t* blocks = data + header_bytes;
    out.image.assign(blocks, blocks + data_size);
    out.made = "a raw Macintosh disk image";
    const std::uint32_t sum = diskcopy_checksum(blocks, data_size);
    if (sum != be32(data + 0x48)) {
        char line[120];
        std::snprintf(line, sizeof line,
                      "Warning: the DiskCopy data checksum is %08X, the header says %08X.",
                      unsigned(sum), unsigned(be32(data + 0x48)));
        out.warnings.emplace_back(line);
    }
    return Failure::none;
}
