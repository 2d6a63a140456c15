// The raw PC volume from recorded tracks: see pc_volume.h.
#include "extract/layouts/pc_volume.h"

#include <algorithm>
#include <string>

namespace {

constexpr Failure bad_format = Failure::bad_format;

bool damaged(const PcSector& s) { return s.state != PcSectorState::good; }

// One copy of each sector number, in number order.  A stable sort keeps
// copies of one number in recorded order, so the first undamaged copy (or
// the first copy) is the one kept.
void keep_one_per_number(std::vector<PcSector>& sectors)
{
    std::stable_sort(sectors.begin(), sectors.end(),
                     [](const PcSector& a, const PcSector& b) { return a.number < b.number; });
    std::vector<PcSector> kept;
    kept.reserve(sectors.size());
    for (std::size_t i = 0; i < sectors.size();) {
        std::size_t end = i;
        while (end < sectors.size() && sectors[end].number == sectors[i].number) ++end;
        std::size_t pick = i;
        while (pick < end && damaged(sectors[pick])) ++pick;
        kept.push_back(sectors[pick < end ? pick : i]);
        i = end;
    }
    sectors.swap(kept);
}

std::uint32_t track_bytes(const PcTrack& track)
{
    std::uint32_t total = 0;
    for (const PcSector& s : track.sectors) total += pc_sector_bytes(s.size_code);
    return total;
}

std::string place(int cylinder, int head)
{
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}

std::string sector_warning(int cylinder, int head, const PcSector& s)
{
    const std::string where = place(cylinder, head) + " sector " + std::to_string(s.number);
    switch (s.state) {
    case PcSectorState::data_error:
        return "Warning: " + where + " is marked damaged in the image (data error).";
    case PcSectorState::unavailable:
        return "Warning: " + where + " is marked damaged in the image (data unavailable).";
    case PcSectorState::unallocated:
        return "Warning: " + where + " was not stored in the image (unallocated).";
    case PcSectorState::good:
        break;
    }
    return {};
}

} // namespace

void add_pc_track(PcDisk& disk, int cylinder, int head, std::vector<PcSector>&& sectors)
{
    if (cylinder < 0 || cylinder >= pc_max_cylinders || head < 0 || head > 1) return;
    PcTrack& track = disk.tracks[std::size_t(cylinder * 2 + head)];
    if (track.present || sectors.empty()) return;
    track.present = true;
    track.sectors = std::move(sectors);
}

Failure lay_out_pc_volume(PcDisk& disk, ConvertOutput& out)
{
    int last_cylinder = -1, heads = 1;
    for (int c = 0; c < pc_max_cylinders; ++c)
        for (int h = 0; h < 2; ++h)
            if (disk.tracks[std::size_t(c * 2 + h)].present) {
                last_cylinder = c;
                if (h == 1) heads = 2;
            }
    if (last_cylinder < 0) return bad_format;

    // Track sizes first, so that nothing is allocated for a volume that
    // is refused.  A missing track takes the size of the one before it, or
    // of the first recorded track when it comes before all of them.
    const std::size_t places = std::size_t((last_cylinder + 1) * heads);
    auto track_at = [&](std::size_t p) -> PcTrack& {
        const std::size_t c = p / std::size_t(heads), h = p % std::size_t(heads);
        return disk.tracks[c * 2 + h];
    };
    std::uint32_t first_recorded = 0;
    for (std::size_t p = 0; p < places; ++p)
        if (track_at(p).present) {
            keep_one_per_number(track_at(p).sectors);
            if (first_recorded == 0) first_recorded = track_bytes(track_at(p));
        }
    std::vector<std::uint32_t> start(places + 1, 0);
    std::uint64_t total = 0;
    std::uint32_t previous = first_recorded;
    for (std::size_t p = 0; p < places; ++p) {
        const PcTrack& t = track_at(p);
        const std::uint32_t bytes = t.present ? track_bytes(t) : previous;
        previous = bytes;
        start[p] = std::uint32_t(total);
        total += bytes;
        if (total > pc_volume_limit) return bad_format;
    }
    start[places] = std::uint32_t(total);

    out.image.assign(std::size_t(total), 0);
    out.damage.clear();
    out.read_as = &pc_volume_image;
    for (std::size_t p = 0; p < places; ++p) {
        PcTrack& t = track_at(p);
        const int cylinder = int(p / std::size_t(heads)), head = int(p % std::size_t(heads));
        if (!t.present) {
            if (start[p + 1] > start[p])
                out.damage.push_back({start[p], std::int32_t(start[p + 1] - start[p]),
                                      "Warning: " + place(cylinder, head) +
                                          " is missing from the image."});
            continue;
        }
        std::uint32_t offset = start[p];
        for (PcSector& s : t.sectors) {
            s.offset = offset;
            const std::uint32_t bytes = pc_sector_bytes(s.size_code);
            if (damaged(s))
                out.damage.push_back({offset, std::int32_t(bytes), sector_warning(cylinder, head, s)});
            offset += bytes;
        }
    }
    return Failure::none;
}
