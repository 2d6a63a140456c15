// From flux and bit-cell tracks towards a bare image: see flux_disk.h.
#include "extract/sources/flux_disk.h"

#include <algorithm>
#include <optional>

#include "extract/flux/pll.h"

namespace {

std::size_t turns_of(const FluxDiskTrack& t)
{
    if (t.flux == nullptr) return 1;
    return std::max<std::size_t>(1, t.flux->revolutions.size());
}

// Takes into `into` each sector of `from` whose number it lacks or holds
// in a worse state.
void merge(SectorTrack& into, SectorTrack&& from)
{
    for (Sector& s : from.sectors) {
        auto same = std::find_if(into.sectors.begin(), into.sectors.end(), [&](const Sector& o) { return o.id == s.id; });
        if (same == into.sectors.end())
            into.sectors.push_back(std::move(s));
        else if (sector_rank(s.state) < sector_rank(same->state))
            *same = std::move(s);
    }
}

// The sectors of one turn's cells; none from an empty turn.
SectorTrack decode(const TrackCode& code, const BitTrack& bits, int track_number, int sector_count)
{
    if (bits.bit_count == 0) {
        SectorTrack none;
        none.place = bits.place;
        return none;
    }
    return code.decode(bits, track_number, sector_count);
}

const char* reason(const Sector* s)
{
    return s == nullptr                           ? "sector not found"
           : s->state == SectorState::data_error   ? "data checksum error"
           : s->state == SectorState::header_error ? "header checksum error"
                                                   : "data not found";
}

} // namespace

namespace {

// The first turn of a track as it was read: its cells, the cells each of
// its transitions made (empty where they were not kept) and its sectors.
struct FirstTurn {
    BitTrack cells;
    std::vector<std::uint8_t> counts;
    SectorTrack sectors;
};

// The cells of a later turn that reads as the first (cells_as_counted):
// `head` cells for its first interval (zeros, then the one of the
// transition), then `count` cells of the first turn's from cell `from` on.
BitTrack later_turn_cells(const BitTrack& t, std::size_t head, std::size_t from, std::size_t count)
{
    BitTrack out;
    out.place = t.place;
    out.cell_ns = t.cell_ns;
    out.bit_count = head + count;
    out.bits.assign((out.bit_count + 7) / 8, 0);
    const std::size_t have = std::min(t.bit_count, t.bits.size() * 8);
    // eight cells of the first turn from cell `at` on (0 past its end)
    auto eight = [&](std::size_t at) -> unsigned {
        if (at >= have) return 0;
        const std::size_t byte = at / 8;
        const unsigned shift = static_cast<unsigned>(at % 8);
        unsigned v = static_cast<unsigned>(t.bits[byte]) << 8;
        if (byte + 1 < t.bits.size()) v |= t.bits[byte + 1];
        return (v << shift >> 8) & 0xFF;
    };
    out.bits[(head - 1) / 8] = static_cast<std::uint8_t>(0x80u >> ((head - 1) % 8));
    // the byte the head ends in, then whole bytes
    const std::size_t whole_from = (head + 7) / 8;
    if (const unsigned used = static_cast<unsigned>(head % 8); used != 0)
        out.bits[head / 8] = static_cast<std::uint8_t>(out.bits[head / 8] | eight(from) >> used);
    for (std::size_t j = whole_from; j < out.bits.size(); ++j) out.bits[j] = static_cast<std::uint8_t>(eight(from + 8 * j - head));
    if (const unsigned tail = static_cast<unsigned>(out.bit_count % 8); tail != 0)
        out.bits.back() = static_cast<std::uint8_t>(out.bits.back() & (0xFF00u >> tail));
    return out;
}

// Each turn of the track alone: how many give each kept sector cleanly with
// the bytes kept.  A sector that lies over the index is whole in no turn
// alone; read cleanly across it, it counts as one.
//
// A later turn is the first read again.  Where its transitions can be shown
// to read to the same cells as the first turn's (cells_as_counted: each
// after the one over the index to the same count, no more of them than the
// first turn had), its cells are built from the first turn's without the
// decoder's run: those of its first interval, then the first turn's from
// its second transition on, as far as this turn goes (the last turn of a
// dump has none after it to take in).  The same cells as the first turn's
// give its sectors; others are decoded.  Any other turn (a transition more
// or fewer, an interval the proof cannot place) is read and decoded whole.
void count_clean_turns(SectorTrack& best, const FirstTurn& first_turn, const TrackCode& code, const FluxDiskTrack& t,
                       std::size_t turns, int track_number, int sector_count)
{
    const std::size_t counted = std::min<std::size_t>(turns, 255);
    const std::uint32_t cell_ns = code.cell_ns(track_number);
    for (Sector& s : best.sectors) {
        s.turns = static_cast<std::uint8_t>(counted);
        s.clean_turns = 0;
    }
    const std::vector<std::uint8_t>& counts = first_turn.counts;
    const bool provable = t.flux != nullptr && !counts.empty() && counts[0] != 0 && counts[0] != 255 &&
                          counts[0] <= first_turn.cells.bit_count;
    std::vector<std::optional<CountedCells>> shown(counted);
    if (provable) {
        std::vector<TurnSpan> spans(counted);
        for (std::size_t k = 1; k < counted; ++k) revolution_span(*t.flux, k, 0, spans[k].first, spans[k].end);
        shown = turns_as_counted(*t.flux, spans, counts, pll_tuning(cell_ns));
    }
    for (std::size_t k = 0; k < counted; ++k) {
        // The first turn alone was decoded already.
        SectorTrack one;
        const SectorTrack* turn = &first_turn.sectors;
        if (k > 0) {
            const std::optional<CountedCells>& same = shown[k];
            const std::size_t after_head = first_turn.cells.bit_count - counts[0];
            const bool as_first = same && same->rest <= after_head;
            const bool identical = as_first && same->head == counts[0] && same->rest == after_head;
            if (!identical) {
                one = as_first ? decode(code, later_turn_cells(first_turn.cells, same->head, counts[0], same->rest),
                                        track_number, sector_count)
                               : decode(code, cells_of_turn(t, k, 0, cell_ns), track_number, sector_count);
                turn = &one;
            }
        }
        for (Sector& s : best.sectors) {
            if (s.state != SectorState::good) continue;
            const auto same = std::find_if(turn->sectors.begin(), turn->sectors.end(), [&](const Sector& o) {
                return o.id == s.id && o.state == SectorState::good && o.data == s.data;
            });
            if (same != turn->sectors.end()) ++s.clean_turns;
        }
    }
    for (Sector& s : best.sectors)
        if (s.state == SectorState::good && s.clean_turns == 0) s.clean_turns = 1;
}

} // namespace

BitTrack cells_of_turn(const FluxDiskTrack& t, std::size_t k, std::size_t extra, std::uint32_t cell_ns)
{
    if (t.flux != nullptr) return revolution_bits(*t.flux, k, extra, pll_tuning(cell_ns));
    if (k > 0) return {};
    if (extra == 0) return *t.bits;
    return round_the_seam(*t.bits);
}

BitTrack round_the_seam(const BitTrack& t)
{
    // A bit track is one turn of the disk, and the disk is a circle: its
    // last cell is followed by its first.  A drive writes a track from
    // wherever it starts, not from the index, so the sector it wrote last
    // runs on over the index into the track's start; this reading holds it
    // whole.  A quarter turn holds the longest sector of any code read here.
    BitTrack out;
    out.place = t.place;
    out.cell_ns = t.cell_ns;
    const std::size_t cells = std::min(t.bit_count, t.bits.size() * 8);
    const std::size_t more = cells / 4;
    out.bit_count = cells + more;
    out.bits.assign((out.bit_count + 7) / 8, 0);
    if (cells == 0) return out;
    std::copy(t.bits.begin(), t.bits.begin() + static_cast<std::ptrdiff_t>((cells + 7) / 8), out.bits.begin());
    const std::size_t base = cells / 8;
    const unsigned shift = static_cast<unsigned>(cells % 8);
    if (shift != 0) out.bits[base] = static_cast<std::uint8_t>(out.bits[base] & (0xFF00u >> shift));
    // the first `more` cells again from cell `cells` on
    for (std::size_t j = 0; j < (more + 7) / 8; ++j) {
        const unsigned b = t.bits[j];
        out.bits[base + j] = static_cast<std::uint8_t>(out.bits[base + j] | b >> shift);
        if (shift != 0 && base + j + 1 < out.bits.size())
            out.bits[base + j + 1] = static_cast<std::uint8_t>(b << (8 - shift));
    }
    if (const unsigned tail = static_cast<unsigned>(out.bit_count % 8); tail != 0)
        out.bits.back() = static_cast<std::uint8_t>(out.bits.back() & (0xFF00u >> tail));
    return out;
}

std::size_t good_count(const SectorTrack& t)
{
    return static_cast<std::size_t>(std::count_if(t.sectors.begin(), t.sectors.end(),
                                                  [](const Sector& s) { return s.state == SectorState::good; }));
}

bool good_sectors_of_size(const SectorTrack& t, std::size_t bytes)
{
    return std::all_of(t.sectors.begin(), t.sectors.end(),
                       [&](const Sector& s) { return s.state != SectorState::good || s.data.size() == bytes; });
}

int lowest_good_id(const SectorTrack& t)
{
    int low = 256;
    for (const Sector& s : t.sectors)
        if (s.state == SectorState::good) low = std::min(low, s.id);
    return low;
}

FluxDiskTrack first_turn_of(const FluxReading& reading, const FluxDiskTrack& t, FluxTrack& held)
{
    if (!reading.first_turn || t.flux == nullptr) return t;
    held = reading.first_turn(*t.flux);
    return FluxDiskTrack{&held, nullptr};
}

SectorTrack read_flux_track(const FluxReading& reading, const TrackCode& code, const FluxDiskTrack& track,
                            int track_number, int sector_count)
{
    const std::uint32_t cell_ns = code.cell_ns(track_number);
    FluxTrack held;
    const FluxDiskTrack first = first_turn_of(reading, track, held);
    // For the count of clean turns, the first turn's cells and the cells
    // of each of its transitions are kept, to know a later turn by.
    FirstTurn first_turn;
    const bool keep_first = reading.count_turns && track.flux != nullptr;
    if (keep_first && first.flux != nullptr)
        first_turn.cells = revolution_bits(*first.flux, 0, 0, pll_tuning(cell_ns), &first_turn.counts);
    else
        first_turn.cells = cells_of_turn(first, 0, 0, cell_ns);
    SectorTrack best = decode(code, first_turn.cells, track_number, sector_count);
    if (keep_first)
        first_turn.sectors = best;
    else
        first_turn.cells = BitTrack{};
    const auto whole = [&] { return good_count(best) >= static_cast<std::size_t>(sector_count); };
    // Turn by turn, each with the next, into `best` while it lacks a sector.
    auto turn_by_turn = [&](const FluxDiskTrack& t) {
        const std::size_t turns = turns_of(t);
        for (std::size_t k = 0; k < turns && !whole(); ++k)
            merge(best, decode(code, cells_of_turn(t, k, 1, cell_ns), track_number, sector_count));
    };
    if (!reading.more_turns || first.flux == nullptr) {
        turn_by_turn(first);
    } else if (!whole()) {
        held = FluxTrack{};  // the first turn let go before more are read
        const SectorTrack first_reading = reading.all_turns ? best : SectorTrack{};
        FluxTrack more = reading.more_turns(*track.flux);
        turn_by_turn(FluxDiskTrack{&more, nullptr});
        if (reading.all_turns && !whole()) {
            // as the reading of every turn gives the track, from its first
            more = FluxTrack{};
            best = first_reading;
            FluxTrack all = reading.all_turns(*track.flux);
            turn_by_turn(FluxDiskTrack{&all, nullptr});
        }
    }
    best.place = track.place();
    if (reading.count_turns && track.flux != nullptr) {
        // Every turn of the track: as it is given, or where only its place
        // (or first turns) was given, as all_turns reads it, else as
        // more_turns does (a KryoFlux stream whole: there more_turns is
        // every turn).
        FluxTrack every;
        FluxDiskTrack t = track;
        if (reading.all_turns || reading.more_turns) {
            every = reading.all_turns ? reading.all_turns(*track.flux) : reading.more_turns(*track.flux);
            t.flux = &every;
        }
        count_clean_turns(best, first_turn, code, t, turns_of(t), track_number, sector_count);
    }
    return best;
}

const FluxDiskTrack* track_at(const std::vector<FluxDiskTrack>& tracks, int cylinder, int head)
{
    for (const FluxDiskTrack& t : tracks) {
        const TrackPlace p = t.place();
        if (p.cylinder == cylinder && p.head == head && p.quarter == 0) return &t;
    }
    return nullptr;
}

const FluxDiskTrack* first_track(const std::vector<FluxDiskTrack>& tracks)
{
    const FluxDiskTrack* t = track_at(tracks, 0, 0);
    return t != nullptr ? t : tracks.empty() ? nullptr : &tracks.front();
}

std::string flux_track_sector_warning(int track, int sector, const Sector* s)
{
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " is marked damaged in the image (" + reason(s) + ").";
}

std::string flux_apple_warning(int track, int sector)
{
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " is marked damaged in the image (sector not read cleanly).";
}

std::string flux_place_warning(int cylinder, int head, int sector)
{
    return "Warning: cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) + " sector " +
           std::to_string(sector) + " is marked damaged in the image (sector not read cleanly).";
}

Failure convert_read_tracks(Failure (*read)(const std::uint8_t*, std::size_t, SourceTracks&),
                                const std::uint8_t* data, std::size_t size, TracksToImage to_image,
                                ConvertOutput& out)
{
    SourceTracks src;
    if (const Failure error = read(data, size, src); error != Failure::none) return error;
    return to_image(src, FluxReading{}, out);
}
