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

bool in_number_order(const std::vector<Sector>& sectors)
{
    return std::adjacent_find(sectors.begin(), sectors.end(),
                              [](const Sector& a, const Sector& b) { return a.id >= b.id; }) == sectors.end();
}

// One copy of each sector number of the track, in number order, appended
// to `kept`.  A stable sort keeps copies of one number in recorded order,
// so the first undamaged copy (or the first copy) is the one kept.
void keep_one_per_number(const std::vector<Sector>& sectors, std::vector<const Sector*>& kept)
{
    const std::size_t from = kept.size();
    for (const Sector& s : sectors) kept.push_back(&s);
    const auto first = kept.begin() + std::ptrdiff_t(from);
    std::stable_sort(first, kept.end(), [](const Sector* a, const Sector* b) { return a->id < b->id; });
    std::size_t end = from;
    for (std::size_t i = from; i < kept.size();) {
        std::size_t run = i;
        while (run < kept.size() && kept[run]->id == kept[i]->id) ++run;
        std::size_t pick = i;
        while (pick < run && damaged(*kept[pick])) ++pick;
        kept[end++] = kept[pick < run ? pick : i];
        i = run;
    }
    kept.resize(end);
}

// The sectors a laid-out place keeps: its record's own list where that is
// in number order with no number twice (as nearly every track is
// recorded), else its stretch of the sorted copies.
struct PlaceSectors {
    const SectorTrack* record = nullptr;  // null: the track is missing
    bool in_order = true;
    std::size_t from = 0, to = 0;  // in `sorted`, where not in order
};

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

Failure lay_out_pc_volume(const std::vector<SectorTrack>& tracks, const std::uint8_t* container,
                              PcSectorDecoder decode, ConvertOutput& out)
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

    const std::size_t places = std::size_t((last_cylinder + 1) * heads);
    std::vector<PlaceSectors> at(places);
    std::vector<const Sector*> sorted;
    for (std::size_t p = 0; p < places; ++p) {
        const std::size_t c = p / std::size_t(heads), h = p % std::size_t(heads);
        PlaceSectors& a = at[p];
        a.record = record[c * 2 + h];
        if (a.record == nullptr || in_number_order(a.record->sectors)) continue;
        a.in_order = false;
        a.from = sorted.size();
        keep_one_per_number(a.record->sectors, sorted);
        a.to = sorted.size();
    }
    auto each_kept = [&](const PlaceSectors& a, auto&& f) {
        if (a.in_order)
            for (const Sector& s : a.record->sectors) f(s);
        else
            for (std::size_t k = a.from; k < a.to; ++k) f(*sorted[k]);
    };
    auto track_bytes = [&](std::size_t p) {
        std::uint64_t total = 0;
        each_kept(at[p], [&](const Sector& s) { total += sector_length(s); });
        return total;
    };

    // Track sizes first, so that nothing is allocated for a volume that
    // is refused.  A missing track takes the size of the one before it, or
    // of the first recorded track when it comes before all of them.
    std::uint64_t first_recorded = 0;
    for (std::size_t p = 0; p < places && first_recorded == 0; ++p)
        if (at[p].record != nullptr) first_recorded = track_bytes(p);
    std::vector<std::uint32_t> start(places + 1, 0);
    std::uint64_t total = 0;
    std::uint64_t previous = first_recorded;
    for (std::size_t p = 0; p < places; ++p) {
        const std::uint64_t bytes = at[p].record != nullptr ? track_bytes(p) : previous;
        previous = bytes;
        start[p] = std::uint32_t(total);
        total += bytes;
        if (total > pc_volume_limit) return bad_format;
    }
    start[places] = std::uint32_t(total);

    // The volume is filled in order, each stretch zeroed just before its
    // bytes are copied or decoded into it, while it is in the cache: a
    // first pass zeroing the whole volume would cost as much as the copy.
    out.image.clear();
    out.image.reserve(std::size_t(total));
    out.damage.clear();
    out.read_as = &pc_volume_image;
    auto grow = [&](std::uint32_t bytes) {
        out.image.resize(out.image.size() + bytes);
        return out.image.data() + (out.image.size() - bytes);
    };
    for (std::size_t p = 0; p < places; ++p) {
        const int cylinder = int(p / std::size_t(heads)), head = int(p % std::size_t(heads));
        if (at[p].record == nullptr) {
            grow(start[p + 1] - start[p]);
            if (start[p + 1] > start[p])
                out.damage.push_back({start[p], std::int32_t(start[p + 1] - start[p]),
                                      "Warning: " + place(cylinder, head) +
                                          " is missing from the image."});
            continue;
        }
        bool refused = false;
        each_kept(at[p], [&](const Sector& s) {
            if (refused) return;
            const std::uint32_t offset = std::uint32_t(out.image.size());
            const std::uint32_t bytes = std::uint32_t(sector_length(s));
            std::uint8_t* to = grow(bytes);
            if (!s.data.empty()) std::memcpy(to, s.data.data(), bytes);
            else if (s.stored.present && (decode == nullptr || !decode(s, container, to))) refused = true;
            if (damaged(s))
                out.damage.push_back({offset, std::int32_t(bytes), sector_warning(cylinder, head, s)});
            if (out.keep_map)
                out.map.push_back(map_sector(cylinder, head, s.id, at[p].record, &s, offset, bytes));
        });
        if (refused) return bad_format;
    }
    return Failure::none;
}
