// SCP flux files: see scp.h.
#include "extract/sources/scp.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "extract/flux/pll.h"
#include "extract/sources/flux_disk.h"

namespace {

constexpr std::size_t header_size = 0x10;
constexpr std::size_t track_table_entries = 168;
constexpr int most_revolutions = 32;
// Of the first turn not kept, the transitions kept: the cells at the end
// of the last kept turn are known only at the next transition.
constexpr std::size_t tail_words = 64;
constexpr std::size_t first_turn_overlap = revolution_overlap;

struct ScpHeader {
    int revolutions = 0;
    std::size_t first = 0, last = 0;
    std::uint32_t tick_ns = 0;
};

Failure read_header(const FluxBytes& f, ScpHeader& h)
{
    if (f.size > flux_file_size_limit || !f.has(0, header_size) || std::memcmp(f.data, "SCP", 3) != 0)
        return flux_bad_format;
    h.revolutions = f.data[5];
    h.first = f.data[6];
    h.last = f.data[7];
    const int width = f.data[9];
    if (h.revolutions == 0 || h.revolutions > most_revolutions || h.first > h.last || h.last >= track_table_entries ||
        (width != 0 && width != 16) || !f.has(header_size, 4 * (h.last + 1)))
        return flux_bad_format;
    h.tick_ns = 25u * (std::uint32_t{f.data[11]} + 1);
    return Failure::none;
}

// Revolution r of the track header at `at`: its values' count and offset
// (from the header), checked to lie within the file; false when not.
bool revolution_entry(const FluxBytes& f, std::size_t at, int r, std::size_t& words, std::size_t& offset)
{
    const std::size_t e = at + 4 + 12 * static_cast<std::size_t>(r);
    const std::size_t duration = f.le32(e);
    words = f.le32(e + 4);
    offset = f.le32(e + 8);
    return duration != 0 && f.has(at, offset) && f.has(at + offset, 2 * words);
}

// The track header at `at`, checked to hold the table of every revolution.
bool track_header(const FluxBytes& f, std::size_t at, int revolutions)
{
    const std::size_t entries = 4 + 12 * static_cast<std::size_t>(revolutions);
    return f.has(at, entries) && std::memcmp(f.data + at, "TRK", 3) == 0;
}

// The intervals of `words` values at p, up to `most` of them (counted
// down); false when one passes four seconds.
bool convert_some_values(const std::uint8_t* p, std::size_t words, std::uint32_t tick_ns, std::size_t& most,
                         std::uint32_t*& write)
{
    std::uint64_t carry = 0;
    for (std::size_t k = 0; k < words && most > 0; ++k) {
        const std::uint32_t v = std::uint32_t{p[2 * k]} << 8 | p[2 * k + 1];
        if (v == 0) {
            carry += 65536;
            continue;
        }
        const std::uint64_t ns = (carry + v) * tick_ns;
        carry = 0;
        if (ns > UINT32_MAX) return false;  // over four seconds without flux
        *write++ = static_cast<std::uint32_t>(ns);
        --most;
    }
    return true;
}

// The intervals of `words` values at p; false when one passes four seconds.
bool convert_values(const std::uint8_t* p, std::size_t words, std::uint32_t tick_ns, std::uint32_t*& write)
{
    // Most turns have no value 0 (a gap of 65536 ticks or more): each value
    // is an interval then, none over 65535 ticks of at most 6400 ns.
    std::uint32_t* const to = write;
    std::uint32_t smallest = 0xFFFF;
    for (std::size_t k = 0; k < words; ++k) {
        const std::uint32_t v = std::uint32_t{p[2 * k]} << 8 | p[2 * k + 1];
        to[k] = v * tick_ns;
        smallest = std::min(smallest, v);
    }
    if (smallest != 0) {
        write += words;
        return true;
    }
    std::size_t all = words;
    return convert_some_values(p, words, tick_ns, all, write);
}

// The fewest 0 values in a row that can carry an interval past four
// seconds (each adds 65536 ticks to the value after them).
std::size_t shortest_long_carry(std::uint32_t tick_ns)
{
    std::uint64_t zeros = 0;
    while ((65536 * zeros + 65535) * tick_ns <= UINT32_MAX) ++zeros;
    return static_cast<std::size_t>(zeros);
}

// Whether `words` values at p may hold an interval over four seconds: a
// run of `run` 0 values in a row holds a 0 at a multiple of `run` (less
// one), so that these values alone are looked at.
bool may_carry_too_far(const std::uint8_t* p, std::size_t words, std::size_t run)
{
    for (std::size_t k = run - 1; k < words; k += run)
        if ((p[2 * k] | p[2 * k + 1]) == 0) return true;
    return false;
}


// Track t, its header at `at`, with its first `turns` revolutions (and the
// tail of the next), within the budget.
Failure read_track(const FluxBytes& f, const ScpHeader& h, std::size_t t, std::size_t at, int turns,
                   FluxBudget& budget, FluxTrack& track)
{
    if (!track_header(f, at, h.revolutions)) return flux_bad_format;
    track.place.cylinder = static_cast<int>(t / 2);
    track.place.head = static_cast<int>(t % 2);
    std::size_t words_total = 0;
    for (int r = 0; r < h.revolutions; ++r) {
        std::size_t words = 0, offset = 0;
        if (!revolution_entry(f, at, r, words, offset)) return flux_bad_format;
        if (r < turns) words_total += words;
        else if (r == turns) words_total += std::min(words, tail_words);
        if (!budget.allows(words_total)) return flux_bad_format;
    }
    track.intervals.resize(words_total);
    std::uint32_t* write = track.intervals.data();
    for (int r = 0; r < std::min(h.revolutions, turns + 1); ++r) {
        std::size_t words = 0, offset = 0;
        revolution_entry(f, at, r, words, offset);
        if (r == turns) words = std::min(words, tail_words);
        if (r < turns) track.revolutions.push_back(static_cast<std::size_t>(write - track.intervals.data()));
        if (!convert_values(f.data + at + offset, words, h.tick_ns, write)) return flux_bad_format;
    }
    track.intervals.resize(static_cast<std::size_t>(write - track.intervals.data()));
    budget.spend(track.intervals.size());
    return Failure::none;
}

}  // namespace

Failure read_scp(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    return read_scp_turns(data, size, most_revolutions, out);
}

Failure read_scp_turns(const std::uint8_t* data, std::size_t size, int turns, SourceTracks& out)
{
    const FluxBytes f{data, size};
    ScpHeader h;
    if (const Failure error = read_header(f, h); error != Failure::none) return error;
    out.disk_type = data[4];

    FluxBudget budget;
    for (std::size_t t = h.first; t <= h.last; ++t) {
        const std::size_t at = f.le32(header_size + 4 * t);
        if (at == 0) continue;
        FluxTrack track;
        if (const Failure error = read_track(f, h, t, at, turns, budget, track); error != Failure::none) return error;
        out.flux.push_back(std::move(track));
    }
    if (out.flux.empty()) return flux_bad_format;
    return Failure::none;
}

namespace {

using DoneWith = std::function<void(std::size_t, std::size_t)>;

// The track whose header is at `at` is not needed for now: the stretch of
// its header and revolutions (those within the file) given to `done_with`,
// where it is set.  A mapped dump's pages are then not held after they
// are read (a reading that looks at every track would hold the whole file).
void let_go_of_track(const FluxBytes& f, const ScpHeader& h, std::size_t at, const DoneWith& done_with)
{
    if (!done_with || !track_header(f, at, h.revolutions)) return;
    std::size_t end = at + 4 + 12 * static_cast<std::size_t>(h.revolutions);
    for (int r = 0; r < h.revolutions; ++r) {
        std::size_t words = 0, offset = 0;
        if (revolution_entry(f, at, r, words, offset)) end = std::max(end, at + offset + 2 * words);
    }
    done_with(at, end - at);
}

// Whether the whole file would read, checked before a first turn is taken
// out: every track whole within both limits, and no later turn with a
// carry that may pass four seconds, which the whole file's reading
// refuses.  The places of its tracks, without their flux.  The check
// looks at every page of the later turns, which are read only where the
// first leaves a sector unread: each track is let go once looked at.
Failure read_scp_places(const FluxBytes& f, const ScpHeader& h, SourceTracks& out, const DoneWith& done_with)
{
    const std::size_t carry_run = shortest_long_carry(h.tick_ns);
    std::size_t all_words = 0;
    for (std::size_t t = h.first; t <= h.last; ++t) {
        const std::size_t at = f.le32(header_size + 4 * t);
        if (at == 0) continue;
        if (!track_header(f, at, h.revolutions)) return flux_bad_format;
        std::size_t track_words = 0;
        for (int r = 0; r < h.revolutions; ++r) {
            std::size_t words = 0, offset = 0;
            if (!revolution_entry(f, at, r, words, offset)) return flux_bad_format;
            track_words += words;
            if (r > 0 && may_carry_too_far(f.data + at + offset, words, carry_run)) return flux_bad_format;
        }
        let_go_of_track(f, h, at, done_with);
        if (track_words > flux_track_limit || track_words > flux_file_transition_limit - all_words) return flux_bad_format;
        all_words += track_words;
        FluxTrack track;
        track.place.cylinder = static_cast<int>(t / 2);
        track.place.head = static_cast<int>(t % 2);
        out.flux.push_back(std::move(track));
    }
    if (out.flux.empty()) return flux_bad_format;
    return Failure::none;
}

// The first turn of the track at `place` (a place read_scp_places gave),
// and the overlap: the first transitions of the second turn, then of the
// third as far as the tail read_scp_turns keeps of it.
Failure read_first_turn(const FluxBytes& f, const ScpHeader& h, TrackPlace place, FluxTrack& track)
{
    const auto t = static_cast<std::size_t>(place.cylinder) * 2 + static_cast<std::size_t>(place.head);
    const std::size_t at = f.le32(header_size + 4 * t);
    track = FluxTrack{};
    track.place = place;
    std::size_t words = 0, offset = 0;
    revolution_entry(f, at, 0, words, offset);
    track.intervals.resize(words + first_turn_overlap);
    track.revolutions.push_back(0);
    std::uint32_t* write = track.intervals.data();
    if (!convert_values(f.data + at + offset, words, h.tick_ns, write)) return flux_bad_format;
    std::size_t more = first_turn_overlap;
    for (int r = 1; r < std::min(h.revolutions, 3) && more > 0; ++r) {
        revolution_entry(f, at, r, words, offset);
        if (r == 2) words = std::min(words, tail_words);
        if (!convert_some_values(f.data + at + offset, words, h.tick_ns, more, write)) return flux_bad_format;
    }
    track.intervals.resize(static_cast<std::size_t>(write - track.intervals.data()));
    return Failure::none;
}

}  // namespace

Failure read_scp_first_turn(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    const FluxBytes f{data, size};
    ScpHeader h;
    if (const Failure error = read_header(f, h); error != Failure::none) return error;
    out.disk_type = data[4];
    if (const Failure error = read_scp_places(f, h, out, {}); error != Failure::none) return error;
    for (FluxTrack& track : out.flux)
        if (const Failure error = read_first_turn(f, h, track.place, track); error != Failure::none) return error;
    return Failure::none;
}

Failure read_scp_track(const std::uint8_t* data, std::size_t size, TrackPlace place, int turns, FluxTrack& out)
{
    const FluxBytes f{data, size};
    ScpHeader h;
    if (const Failure error = read_header(f, h); error != Failure::none) return error;
    const auto t = static_cast<std::size_t>(place.cylinder) * 2 + static_cast<std::size_t>(place.head);
    if (place.cylinder < 0 || place.head < 0 || place.head > 1 || t < h.first || t > h.last) return flux_bad_format;
    const std::size_t at = f.le32(header_size + 4 * t);
    if (at == 0) return flux_bad_format;
    FluxBudget budget;
    return read_track(f, h, t, at, turns, budget, out);
}

Failure convert_scp_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out)
{
    // The first turn of every track first: an SCP holds its revolutions
    // one after another, and where the first gives every sector of a track
    // cleanly the others are never converted.  A track the first turn does
    // not read whole is read with its first two turns (the track's every
    // sector good from them is what the whole file gives it), and one those
    // leave a sector short of with all its turns, as the whole file's
    // reading reads it: the image, its damage and the failure are then the
    // whole file's (read_scp_first_turn is taken only where the whole file
    // would read), without converting every track's every turn again for
    // one damaged sector.
    // (Each reading is let go before the next is made.)
    // Each track's first turn is converted when the track is read and let
    // go after it, so that one track's flux is held at a time.  A first
    // turn with a value that would pass four seconds (which read_scp
    // refuses) is found before anything is read: the whole file's reading
    // then gives the failure.
    {
        const FluxBytes f{data, size};
        ScpHeader h;
        SourceTracks places;
        bool first_turns_fit = read_header(f, h) == Failure::none && read_scp_places(f, h, places, out.done_with) == Failure::none;
        for (std::size_t k = 0; first_turns_fit && k < places.flux.size(); ++k) {
            const TrackPlace p = places.flux[k].place;
            const std::size_t at = f.le32(header_size + 4 * (static_cast<std::size_t>(p.cylinder) * 2 + static_cast<std::size_t>(p.head)));
            std::size_t words = 0, offset = 0;
            revolution_entry(f, at, 0, words, offset);
            first_turns_fit = !may_carry_too_far(data + at + offset, words, shortest_long_carry(h.tick_ns));
            let_go_of_track(f, h, at, out.done_with);
        }
        if (first_turns_fit) {
            places.disk_type = data[4];
            // Each track let go once converted.
            const DoneWith done_with = out.done_with;
            auto let_go = [&](TrackPlace p) {
                const std::size_t t = static_cast<std::size_t>(p.cylinder) * 2 + static_cast<std::size_t>(p.head);
                let_go_of_track(f, h, f.le32(header_size + 4 * t), done_with);
            };
            FluxReading lazily;
            lazily.first_turn = [&](const FluxTrack& t) {
                FluxTrack first;
                read_first_turn(f, h, t.place, first);
                let_go(t.place);
                return first;
            };
            lazily.more_turns = [&](const FluxTrack& t) {
                FluxTrack two;
                read_scp_track(data, size, t.place, 2, two);
                let_go(t.place);
                return two;
            };
            lazily.all_turns = [&](const FluxTrack& t) {
                FluxTrack all;
                read_scp_track(data, size, t.place, most_revolutions, all);
                let_go(t.place);
                return all;
            };
            return to_image(places, lazily, out);
        }
    }
    // Else the first two turns of every track, and where those leave
    // damage, the whole file.  (A map counts every sector's clean turns: it
    // reads every turn.)
    if (!out.keep_map) {
        SourceTracks two;
        if (read_scp_turns(data, size, 2, two) == Failure::none && to_image(two, FluxReading{}, out) == Failure::none &&
            out.damage.empty())
            return Failure::none;
    }
    ConvertOutput fresh;
    fresh.keep_map = out.keep_map;
    fresh.done_with = std::move(out.done_with);
    out = std::move(fresh);
    return convert_read_tracks(read_scp, data, size, to_image, out);
}
