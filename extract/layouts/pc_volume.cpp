// The raw PC volume from recorded tracks: see pc_volume.h.
#include "extract/layouts/pc_volume.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

constexpr Failure bad_format = Failure::bad_format;

constexpr std::size_t pc_places = std::size_t(pc_max_cylinders) * 2;  // cylinder * 2 + head

bool damaged(const Sector& s) { return s.state != SectorState::good; }

// One copy of each sector number, in number order, in place over one
// track's stretch of `kept` (which starts as all its sectors, in recorded
// order); returns the new end.  A stable sort keeps copies of one number
// in recorded order, so the first undamaged copy (or the first copy) is the
// one kept.  A track in number order with no number twice, as nearly every
// track is recorded, is left as it is.
std::size_t keep_one_per_number(std::vector<const Sector*>& kept, std::size_t from, std::size_t to)
{
    const auto first = kept.begin() + std::ptrdiff_t(from), last = kept.begin() + std::ptrdiff_t(to);
    const auto by_number = [](const Sector* a, const Sector* b) { return a->id < b->id; };
    if (std::adjacent_find(first, last, [](const Sector* a, const Sector* b) { return a->id >= b->id; }) == last)
        return to;
    std::stable_sort(first, last, by_number);
    std::size_t end = from;
    for (std::size_t i = from; i < to;) {
        std::size_t run = i;
        while (run < to && kept[run]->id == kept[i]->id) ++run;
        std::size_t pick = i;
        while (pick < run && damaged(*kept[pick])) ++pick;
        kept[end++] = kept[pick < run ? pick : i];
        i = run;
    }
    return end;
}

std::string place(int cylinder, int head)
{
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}

std::string sector_warning(int cylinder, int head, const Sector& s)
{
    const std::string where = place(cylinder, head) + " sector " + std::to_string(s.id);
    switch (s.state) {
    case SectorState::data_error:
        return "Warning: " + where + " is marked damaged in the image (data error).";
    case SectorState::missing:
    case SectorState::header_error:
        return "Warning: " + where + " is marked damaged in the image (data unavailable).";
    case SectorState::not_stored:
        return "Warning: " + where + " was not stored in the image (unallocated).";
    case SectorState::good:
        break;
    }
    return {};
}

} // namespace

Failure lay_out_pc_volume(const std::vector<SectorTrack>& tracks, ConvertOutput& out,
                              std::vector<PcSectorPlace>& to_decode)
{
    // The record of each place: the first track given for it with sectors.
    std::array<const SectorTrack*, pc_places> record{};
    int last_cylinder = -1, heads = 1;
    for (const SectorTrack& t : tracks) {
        const int c = t.place.cylinder, h = t.place.head;
        if (c < 0 || c >= pc_max_cylinders || h < 0 || h > 1 || t.sectors.empty()) continue;
        const SectorTrack*& r = record[std::size_t(c * 2 + h)];
        if (r != nullptr) continue;
        r = &t;
        last_cylinder = std::max(last_cylinder, c);
        if (h == 1) heads = 2;
    }
    if (last_cylinder < 0) return bad_format;

    // The kept sectors of each laid-out place p are kept[kept_at[p]] to
    // kept[kept_at[p + 1]].
    const std::size_t places = std::size_t((last_cylinder + 1) * heads);
    auto track_at = [&](std::size_t p) {
        const std::size_t c = p / std::size_t(heads), h = p % std::size_t(heads);
        return record[c * 2 + h];
    };
    std::size_t sector_count = 0;
    for (std::size_t p = 0; p < places; ++p)
        if (const SectorTrack* t = track_at(p)) sector_count += t->sectors.size();
    std::vector<const Sector*> kept;
    kept.reserve(sector_count);
    std::vector<std::size_t> kept_at(places + 1, 0);
    for (std::size_t p = 0; p < places; ++p) {
        kept_at[p] = kept.size();
        const SectorTrack* t = track_at(p);
        if (t == nullptr) continue;
        for (const Sector& s : t->sectors) kept.push_back(&s);
        kept.resize(keep_one_per_number(kept, kept_at[p], kept.size()));
    }
    kept_at[places] = kept.size();
    auto track_bytes = [&](std::size_t p) {
        std::uint64_t total = 0;
        for (std::size_t k = kept_at[p]; k < kept_at[p + 1]; ++k) total += sector_length(*kept[k]);
        return total;
    };

    // Track sizes first, so that nothing is allocated for a volume that
    // is refused.  A missing track takes the size of the one before it, or
    // of the first recorded track when it comes before all of them.
    std::uint64_t first_recorded = 0;
    for (std::size_t p = 0; p < places && first_recorded == 0; ++p)
        if (track_at(p) != nullptr) first_recorded = track_bytes(p);
    std::vector<std::uint32_t> start(places + 1, 0);
    std::uint64_t total = 0;
    std::uint64_t previous = first_recorded;
    for (std::size_t p = 0; p < places; ++p) {
        const std::uint64_t bytes = track_at(p) != nullptr ? track_bytes(p) : previous;
        previous = bytes;
        start[p] = std::uint32_t(total);
        total += bytes;
        if (total > pc_volume_limit) return bad_format;
    }
    start[places] = std::uint32_t(total);

    out.image.assign(std::size_t(total), 0);
    out.damage.clear();
    out.read_as = &pc_volume_image;
    to_decode.clear();
    to_decode.reserve(kept.size());
    for (std::size_t p = 0; p < places; ++p) {
        const int cylinder = int(p / std::size_t(heads)), head = int(p % std::size_t(heads));
        if (track_at(p) == nullptr) {
            if (start[p + 1] > start[p])
                out.damage.push_back({start[p], std::int32_t(start[p + 1] - start[p]),
                                      "Warning: " + place(cylinder, head) +
                                          " is missing from the image."});
            continue;
        }
        std::uint32_t offset = start[p];
        for (std::size_t k = kept_at[p]; k < kept_at[p + 1]; ++k) {
            const Sector& s = *kept[k];
            const std::uint32_t bytes = std::uint32_t(sector_length(s));
            if (!s.data.empty()) std::memcpy(out.image.data() + offset, s.data.data(), bytes);
            else if (s.stored.present) to_decode.push_back({&s, offset});
            if (damaged(s))
                out.damage.push_back({offset, std::int32_t(bytes), sector_warning(cylinder, head, s)});
            offset += bytes;
        }
    }
    return Failure::none;
}
