// The sector map's records: see sector_map.h.
#include "extract/media/sector_map.h"

#include <algorithm>
#include <cstring>

MapState map_state_of(const Sector* s)
{
    if (s == nullptr || s->state == SectorState::missing || s->state == SectorState::not_stored)
        return MapState::missing;
    if (s->state != SectorState::good) return MapState::damaged;
    if (!s->data.empty() &&
        std::all_of(s->data.begin(), s->data.end(), [&](std::uint8_t b) { return b == s->data.front(); }))
        return MapState::blank;
    return MapState::good;
}

MapSector map_sector(int cylinder, int head, int number, const SectorTrack* track, const Sector* s,
                     std::int64_t offset, std::size_t bytes)
{
    MapSector m;
    m.cylinder = static_cast<std::int16_t>(cylinder);
    m.head = static_cast<std::int8_t>(head);
    m.sector = static_cast<std::int16_t>(number);
    m.size = static_cast<std::int32_t>(bytes);
    m.offset = offset;
    m.state = map_state_of(s);
    const bool placed = s != nullptr && track != nullptr && s >= track->sectors.data() &&
                        s < track->sectors.data() + track->sectors.size();
    m.order = static_cast<std::int16_t>(placed ? s - track->sectors.data() : 1000 + number);
    if (s != nullptr) {
        m.turns = s->turns;
        m.clean_turns = s->clean_turns;
    }
    return m;
}

bool holds_story(const MapSector& s, const std::vector<StorySpan>& story)
{
    if (s.offset < 0) return false;
    return std::any_of(story.begin(), story.end(), [&](const StorySpan& span) {
        return span.offset < s.offset + s.size && s.offset < span.offset + span.length;
    });
}

int story_confidence(const std::vector<ImageMap>& maps)
{
    int low = -1;
    for (const ImageMap& m : maps)
        for (const MapSector& s : m.sectors)
            if (s.turns > 0 && holds_story(s, m.story) && (low < 0 || s.clean_turns < low)) low = s.clean_turns;
    return low;
}

void mark_blank_sectors(std::vector<MapSector>& sectors, const std::vector<std::uint8_t>& image)
{
    for (MapSector& s : sectors) {
        if (s.state != MapState::good || s.offset < 0 || s.size <= 0) continue;
        const auto at = static_cast<std::size_t>(s.offset);
        const auto n = static_cast<std::size_t>(s.size);
        if (at > image.size() || n > image.size() - at) continue;
        const std::uint8_t* p = image.data() + at;
        // Every byte one value: each equal to the next.
        if (n < 2 || std::memcmp(p, p + 1, n - 1) == 0) s.state = MapState::blank;
    }
}
