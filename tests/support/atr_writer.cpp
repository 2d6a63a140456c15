#include "support/atr_writer.h"

#include <stdexcept>

namespace {
constexpr std::size_t atr_header_size = 16;
}

Bytes make_atr(std::size_t sectors, std::uint8_t fill)
{
    const std::size_t data = sectors * atr_sector_size;
    const std::size_t paragraphs = data / 16;
    Bytes image(atr_header_size + data, fill);
    for (std::size_t i = 0; i < atr_header_size; ++i) image[i] = 0;
    image[0] = 0x96;
    image[1] = 0x02;
    image[2] = static_cast<std::uint8_t>(paragraphs);
    image[3] = static_cast<std::uint8_t>(paragraphs >> 8);
    image[4] = static_cast<std::uint8_t>(atr_sector_size);
    image[5] = static_cast<std::uint8_t>(atr_sector_size >> 8);
    image[6] = static_cast<std::uint8_t>(paragraphs >> 16);
    return image;
}

std::size_t atr_sector_offset(std::size_t sector)
{
    if (sector < 1) throw std::invalid_argument("ATR sectors count from 1");
    return atr_header_size + (sector - 1) * atr_sector_size;
}

void put_atr_sectors(Bytes& image, std::size_t first_sector, const Bytes& data)
{
    const std::size_t at = atr_sector_offset(first_sector);
    if (at + data.size() > image.size()) throw std::out_of_range("data runs past the disk");
    for (std::size_t i = 0; i < data.size(); ++i) image[at + i] = data[i];
}
