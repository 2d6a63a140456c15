// Atari 800/XL/XE disk images in the XFD format: the disk's 128-byte sectors
// one after another, with no header.  Made into the ATR image the Atari
// reader takes by putting the 16-byte ATR header in front: the magic word
// 0x0296, the size of the sector data in 16-byte paragraphs (low word at
// byte 2, high byte at byte 6) and the sector size at byte 4, the rest zero.
#include "extract/images/converters.h"

namespace {

constexpr std::size_t atr_header_bytes = 16;
constexpr std::size_t sector_bytes = 128;
constexpr std::size_t single_density = 720 * sector_bytes;    // 92160
constexpr std::size_t enhanced_density = 1040 * sector_bytes; // 133120

} // namespace

const char* convert_xfd(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    if (size != single_density && size != enhanced_density) return "Disk image has bad format";
    const std::size_t paragraphs = size / 16;
    out.image.assign(atr_header_bytes + size, 0);
    out.image[0] = 0x96;
    out.image[1] = 0x02;
    out.image[2] = static_cast<std::uint8_t>(paragraphs);
    out.image[3] = static_cast<std::uint8_t>(paragraphs >> 8);
    out.image[4] = static_cast<std::uint8_t>(sector_bytes);
    out.image[5] = static_cast<std::uint8_t>(sector_bytes >> 8);
    out.image[6] = static_cast<std::uint8_t>(paragraphs >> 16);
    for (std::size_t i = 0; i < size; ++i) out.image[atr_header_bytes + i] = data[i];
    out.made = "an ATR image";
    return nullptr;
}
