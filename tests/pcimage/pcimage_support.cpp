#include "pcimage_support.h"

#include <algorithm>

Bytes sample_volume(const PcGeometry& g, std::uint32_t seed)
{
    Bytes v = pseudo_random_bytes(g.volume_bytes(), seed);
    const std::size_t bytes = 128u << g.size_code;
    for (std::size_t s = 0; s * bytes < v.size(); ++s) {
        auto from = v.begin() + std::ptrdiff_t(s * bytes);
        if (s % 5 == 1) std::fill(from, from + std::ptrdiff_t(bytes), std::uint8_t(s * 3));
        if (s % 7 == 2)
            for (std::size_t i = 0; i < bytes; ++i) from[std::ptrdiff_t(i)] = i % 2 ? 0xE5 : 0xF6;
        if (s % 11 == 3)  // half a run, half noise
            std::fill(from, from + std::ptrdiff_t(bytes / 2), std::uint8_t(0));
    }
    return v;
}

std::vector<std::string> damage_lines(const Converted& c)
{
    std::vector<ImageDamage> d = c.out.damage;
    std::sort(d.begin(), d.end(), [](const ImageDamage& a, const ImageDamage& b) { return a.offset < b.offset; });
    std::vector<std::string> lines;
    for (const ImageDamage& x : d)
        lines.push_back(std::to_string(x.offset) + "+" + std::to_string(x.length) + ": " + x.warning);
    return lines;
}

