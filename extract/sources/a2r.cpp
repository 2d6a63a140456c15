// A2R flux captures: see a2r.h.
#include "extract/sources/a2r.h"
#include "extract/sources/flux_disk.h"

#include <cstring>
#include <string>

namespace {

constexpr std::size_t file_header = 8;
constexpr std::uint32_t a2r2_tick_ps = 125000;

// Tick counts into nanosecond intervals; false past the limits.
bool read_ticks(const std::uint8_t* p, std::size_t n, std::uint64_t tick_ps, FluxTrack& t, const FluxBudget& budget)
{
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) count += p[k] != 255;
    if (!budget.allows(count)) return false;
    t.intervals.reserve(count);
    std::uint64_t ticks = 0;
    for (std::size_t k = 0; k < n; ++k) {
        ticks += p[k];
        if (p[k] == 255) continue;
        const std::uint64_t ns = ticks * tick_ps / 1000;
        if (ns == 0 || ns > UINT32_MAX) return false;
        t.intervals.push_back(static_cast<std::uint32_t>(ns));
        ticks = 0;
    }
    return true;
}

// Where each turn starts: the first transition after each index time (in
// ticks from the capture's start).
void mark_revolutions(FluxTrack& t, const std::vector<std::uint64_t>& index_ps)
{
    std::uint64_t time = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < t.intervals.size() && next < index_ps.size(); ++i) {
        time += std::uint64_t{t.intervals[i]} * 1000;
        while (next < index_ps.size() && time > index_ps[next]) {
            if (t.revolutions.empty() || t.revolutions.back() != i) t.revolutions.push_back(i);
            ++next;
        }
    }
    if (t.revolutions.empty()) t.revolutions.push_back(0);
}

TrackPlace place_of(std::uint32_t location, int disk_type)
{
    TrackPlace p;
    if (disk_type == 2) {
        p.cylinder = static_cast<int>(location >> 1);
        p.head = static_cast<int>(location & 1);
    } else {
        p.cylinder = static_cast<int>(location / 4);
        p.quarter = static_cast<int>(location % 4);
    }
    return p;
}

// One capture per place: the one with the most turns.
void keep(SourceTracks& out, FluxTrack t, FluxBudget& budget)
{
    for (FluxTrack& old : out.flux) {
        if (old.place.cylinder == t.place.cylinder && old.place.head == t.place.head &&
            old.place.quarter == t.place.quarter) {
            if (t.revolutions.size() > old.revolutions.size()) {
                budget.total -= old.intervals.size();
                budget.spend(t.intervals.size());
                old = std::move(t);
            }
            return;
        }
    }
    budget.spend(t.intervals.size());
    out.flux.push_back(std::move(t));
}

// A capture: timing (1, or 3 over several turns) becomes a track; bits (2)
// are passed over; any other type is refused.
bool take_capture(std::uint8_t type, TrackPlace place, const std::uint8_t* p, std::size_t n, std::uint64_t tick_ps,
                  const std::vector<std::uint64_t>& index_ps, SourceTracks& out, FluxBudget& budget)
{
    if (type == 2) return true;
    if (type != 1 && type != 3) return false;
    FluxTrack t;
    t.place = place;
    if (!read_ticks(p, n, tick_ps, t, budget)) return false;
    mark_revolutions(t, index_ps);
    keep(out, std::move(t), budget);
    return true;
}

bool read_strm(const FluxBytes& f, std::size_t at, std::size_t end, int disk_type, SourceTracks& out, FluxBudget& budget)
{
    while (at < end) {
        const std::uint8_t location = f.data[at];
        if (location == 0xFF) return true;
        if (end - at < 10) return false;
        const std::uint8_t type = f.data[at + 1];
        const std::size_t length = f.le32(at + 2);
        const std::uint64_t loop = f.le32(at + 6);
        at += 10;
        if (length > end - at) return false;
        // A turn every loop point, as far as half a turn is left.
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < length; ++k) total += f.data[at + k];
        std::vector<std::uint64_t> index{0};
        for (std::uint64_t k = 1; loop > 0 && k < 64 && (2 * k + 1) * loop <= 2 * total; ++k)
            index.push_back(k * loop * a2r2_tick_ps);
        if (!take_capture(type, place_of(location, disk_type), f.data + at, length, a2r2_tick_ps, index, out, budget))
            return false;
        at += length;
    }
    return true;
}

bool read_rwcp(const FluxBytes& f, std::size_t at, std::size_t end, int disk_type, SourceTracks& out, FluxBudget& budget)
{
    if (end - at < 16) return false;
    const std::uint64_t tick_ps = f.le32(at + 1);
    if (tick_ps == 0 || tick_ps > 100'000'000) return false;  // 0 or over 100 us a tick
    at += 16;
    while (at < end) {
        const std::uint8_t mark = f.data[at++];
        if (mark == 'X') return true;
        if (mark != 'C' || end - at < 4) return false;
        const std::uint8_t type = f.data[at];
        const std::uint32_t location = f.le16(at + 1);
        const std::size_t marks = f.data[at + 3];
        at += 4;
        if (end - at < 4 * marks + 4) return false;
        std::vector<std::uint64_t> index;
        for (std::size_t k = 0; k < marks; ++k) index.push_back(std::uint64_t{f.le32(at + 4 * k)} * tick_ps);
        at += 4 * marks;
        const std::size_t length = f.le32(at);
        at += 4;
        if (length > end - at) return false;
        if (index.empty()) index.push_back(0);
        if (!take_capture(type, place_of(location, disk_type), f.data + at, length, tick_ps, index, out, budget))
            return false;
        at += length;
    }
    return false;  // no end mark
}

}  // namespace

Failure read_a2r(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    const FluxBytes f{data, size};
    static const std::uint8_t tail[4] = {0xFF, 0x0A, 0x0D, 0x0A};
    if (size > flux_file_size_limit || !f.has(0, file_header) || std::memcmp(data + 4, tail, 4) != 0 ||
        (std::memcmp(data, "A2R2", 4) != 0 && std::memcmp(data, "A2R3", 4) != 0))
        return flux_bad_format;
    FluxBudget budget;
    int disk_type = 1;
    bool captures = false;
    for (std::size_t at = file_header; at < size;) {
        if (!f.has(at, 8)) return flux_bad_format;
        const std::string id(reinterpret_cast<const char*>(data + at), 4);
        const std::size_t length = f.le32(at + 4);
        at += 8;
        if (!f.has(at, length)) return flux_bad_format;
        if (id == "INFO") {
            if (length < 36) return flux_bad_format;
            disk_type = data[at + 33];
            out.disk_type = disk_type;
        } else if (id == "STRM") {
            if (!read_strm(f, at, at + length, disk_type, out, budget)) return flux_bad_format;
            captures = true;
        } else if (id == "RWCP") {
            if (!read_rwcp(f, at, at + length, disk_type, out, budget)) return flux_bad_format;
            captures = true;
        }
        at += length;
    }
    if (!captures || out.flux.empty()) return flux_bad_format;
    return Failure::none;
}

Failure convert_a2r_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out)
{
    SourceTracks src;
    if (const Failure error = read_a2r(data, size, src); error != Failure::none) return error;
    // A2R's disk type tells 5.25-inch from 3.5-inch; Applesauce dumps the
    // disks of Apple's drives.
    src.disk_type = apple_disk_type;
    return to_image(src, FluxReading{}, out);
}
