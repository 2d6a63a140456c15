// Atari 800/XL/XE disk images in the XFD format: the disk's 128-byte sectors
// one after another, with no header.  Made into the ATR image the Atari
// reader takes by putting the 16-byte ATR header in front (extract/layouts/atari.h).
#include "extract/layouts/atari.h"
#include "extract/sources/converters.h"

namespace {

constexpr std::size_t single_density = 720 * atr_sector_size;    // 92160
constexpr std::size_t enhanced_density = 1040 * atr_sector_size; // 133120

} // namespace

Failure convert_xfd(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    if (size != single_density && size != enhanced_density) return Failure::bad_format;
    start_atr_image(out.image, size / atr_sector_size);
    for (std::size_t i = 0; i < size; ++i) out.image[atr_header_size + i] = data[i];
    out.made = "an ATR image";
    return Failure::none;
}
