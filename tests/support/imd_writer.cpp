#include "support/imd_writer.h"

#include <algorithm>

namespace {

bool uniform(const Bytes& data)
{
    return std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; });
}

} // namespace

Bytes make_imd(const std::vector<ImdTrack>& tracks, const std::string& comment)
{
    const std::string head = "IMD 1.18: 24/12/2026 03:00:00\r\n" + comment;
    Bytes out(head.begin(), head.end());
    out.push_back(0x1A);
    for (const ImdTrack& t : tracks) {
        out.push_back(t.mode);
        out.push_back(t.cylinder);
        out.push_back(std::uint8_t(t.head | (t.cylinder_map ? 0x80 : 0) | (t.head_map ? 0x40 : 0)));
        out.push_back(std::uint8_t(t.sectors.size()));
        out.push_back(t.size_code);
        for (const ImdSector& s : t.sectors) out.push_back(s.number);
        if (t.cylinder_map)
            for (const ImdSector& s : t.sectors) out.push_back(s.cylinder_id);
        if (t.head_map)
            for (const ImdSector& s : t.sectors) out.push_back(s.head_id);
        for (const ImdSector& s : t.sectors) {
            const int type = s.type >= 0 ? s.type : (!s.data.empty() && uniform(s.data)) ? 2 : 1;
            out.push_back(std::uint8_t(type));
            if (type == 0) continue;
            if (type % 2 == 0) out.push_back(s.data.empty() ? 0 : s.data[0]);
            else out.insert(out.end(), s.data.begin(), s.data.end());
        }
    }
    return out;
}

std::vector<ImdTrack> imd_tracks_of(const Bytes& volume, const PcGeometry& g,
                                    const std::vector<std::uint8_t>& order)
{
    std::vector<std::uint8_t> numbers = order;
    if (numbers.empty())
        for (int s = 1; s <= g.sectors; ++s) numbers.push_back(std::uint8_t(s));
    const std::size_t bytes = 128u << g.size_code;
    std::vector<ImdTrack> tracks;
    for (int c = 0; c < g.cylinders; ++c)
        for (int h = 0; h < g.heads; ++h) {
            ImdTrack t;
            t.cylinder = std::uint8_t(c);
            t.head = std::uint8_t(h);
            t.size_code = std::uint8_t(g.size_code);
            if (g.sectors >= 15) t.mode = 3;  // high density: 500 kbps MFM
            const std::size_t track_start = std::size_t(c * g.heads + h) * g.track_bytes();
            for (std::uint8_t n : numbers) {
                ImdSector s;
                s.number = n;
                s.cylinder_id = std::uint8_t(c);
                s.head_id = std::uint8_t(h);
                const auto from = volume.begin() + std::ptrdiff_t(track_start + (n - 1u) * bytes);
                s.data.assign(from, from + std::ptrdiff_t(bytes));
                t.sectors.push_back(std::move(s));
            }
            tracks.push_back(std::move(t));
        }
    return tracks;
}
