// MAME floppy images: see mfi.h.
#include "extract/sources/mfi.h"
#include "extract/sources/flux_disk.h"
#include "extract/flux/pll.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t header_size = 32;
constexpr std::size_t entry_size = 16;
constexpr std::uint32_t turn_units = 200'000'000;
constexpr std::uint32_t time_mask = 0x0FFFFFFF;

// One turn's intervals as a track's words give them: `count` intervals
// in the buffer, the first `rest` of them before the turn's first
// transition (the one over the index comes from the turn before), and that
// interval over the index, where there is one.
struct Turn {
    std::size_t count = 0, rest = 0;
    bool over = false;
    std::uint32_t over_ns = 0;
};

// The turn of one track's words into `intervals` (a buffer kept from track
// to track, so that it is not made and cleared for each).  False when a
// word's type is none of the version's.
template <class Ns>
bool turn_of_words(const std::vector<std::uint8_t>& words, bool first_version, Ns ns, std::vector<std::uint32_t>& intervals,
                   Turn& turn)
{
    const std::size_t count = words.size() / 4;
    // Each word gives at most one interval, and the turn one more; written
    // through a pointer (a push_back's end is stored back at every word).
    if (intervals.size() < count + 1) intervals.resize(count + 1);
    std::uint32_t* const out = intervals.data();
    std::size_t n = 0;
    std::uint64_t position = 0;
    bool quiet = false;  // in a stretch without flux
    int level = -1;
    bool any = false;
    std::uint32_t first = 0, last = 0;  // the turn's first and last transitions
    std::size_t rest = 0;
    const std::uint8_t* const w0 = words.data();
    auto word = [&](std::size_t k) {
        const std::uint8_t* b = w0 + 4 * k;
        return b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    };
    for (std::size_t k = 0; k < count;) {
        if (!first_version && any && !quiet) {
            // The most words, at one go: a transition (type 0) after the
            // first, within the turn.
            for (; k < count; ++k) {
                const std::uint32_t w = word(k);
                const std::uint64_t p = position + (w & time_mask);
                if (p >= turn_units || (w >> 28) != 0) break;
                position = p;
                const auto at = static_cast<std::uint32_t>(p);
                out[n] = ns(at - last);
                n += at != last;  // two words at one time: one transition
                last = at;
            }
            if (k == count) break;
        }
        const std::uint32_t w = word(k++);
        position += w & time_mask;
        // Some writers run a little past the end of the turn: what lies
        // beyond it (and every word after it) is the next turn's, already
        // read from its start.
        if (position >= turn_units) break;
        const std::uint32_t type = w >> 28;
        bool flux = false;
        if (first_version) {
            if (type <= 1) {
                flux = level >= 0 && static_cast<int>(type) != level;
                level = static_cast<int>(type);
                quiet = false;
            } else {
                quiet = true;
                level = -1;
            }
        } else if (type == 0) {
            flux = !quiet;
        } else if (type == 1 || type == 2) {
            quiet = true;
        } else if (type == 3) {
            quiet = false;
        } else {
            return false;
        }
        if (!flux) continue;
        const auto at = static_cast<std::uint32_t>(position);
        if (!any) {
            any = true;
            first = at;
            if (at != 0) out[n++] = ns(at);
            rest = n;
        } else if (at != last) {
            out[n++] = ns(at - last);
        }
        last = at;
    }
    turn = Turn{};
    if (!any) return true;
    turn.count = n;
    turn.rest = rest;
    const std::uint64_t over = std::uint64_t{turn_units} - last + first;
    turn.over = over != 0;
    turn.over_ns = turn.over ? ns(over) : 0;
    return true;
}

// The same at the file's time scale: a turn of 200 ms (the most) is a
// nanosecond a unit, an interval its count of units.
bool turn_of_words(const std::vector<std::uint8_t>& words, bool first_version, double ns_per_unit,
                   std::vector<std::uint32_t>& intervals, Turn& turn)
{
    if (ns_per_unit == 1.0)
        return turn_of_words(words, first_version, [](std::uint64_t units) { return static_cast<std::uint32_t>(units); },
                             intervals, turn);
    return turn_of_words(
        words, first_version,
        [=](std::uint64_t units) { return static_cast<std::uint32_t>(static_cast<double>(units) * ns_per_unit + 0.5); },
        intervals, turn);
}

// How many intervals the turn laid out twice makes.
std::size_t turns_intervals(const Turn& turn)
{
    return turn.count == 0 ? 0 : 2 * turn.count - turn.rest + (turn.over ? 1 : 0);
}

// The track as the turn twice: the interval over the index joins the last
// transition to the first of the next turn, and the second turn's are the
// first's but for those before its first transition.  Or (first_turn) only
// as much of it as the first turn's cells take: the first turn and
// revolution_overlap intervals past it.
void lay_out_turns(const std::vector<std::uint32_t>& intervals, const Turn& turn, bool first_turn, FluxTrack& t)
{
    t.intervals.clear();
    t.revolutions.clear();
    if (turn.count == 0) return;
    const std::size_t whole = turns_intervals(turn);
    const std::size_t size = first_turn ? std::min(whole, turn.count + revolution_overlap) : whole;
    t.intervals.reserve(size);
    const auto from = intervals.begin();
    t.intervals.insert(t.intervals.end(), from, from + static_cast<std::ptrdiff_t>(turn.count));
    if (turn.over) t.intervals.push_back(turn.over_ns);
    const std::size_t again = size - t.intervals.size();
    t.intervals.insert(t.intervals.end(), from + static_cast<std::ptrdiff_t>(turn.rest),
                       from + static_cast<std::ptrdiff_t>(turn.rest + again));
    t.revolutions = {0, turn.count};
}

// The file's header, as every reading of it checks it.
struct MfiHeader {
    bool first_version = false;
    std::size_t step = 0, heads = 0, tracks = 0;
    double ns_per_unit = 0;
};

Failure read_header(const FluxBytes& f, MfiHeader& h)
{
    if (f.size > flux_file_size_limit || !f.has(0, header_size)) return flux_bad_format;
    h.first_version = std::memcmp(f.data, "MESSFLOPPYIMAGE", 16) == 0;
    if (!h.first_version && std::memcmp(f.data, "MAMEFLOPPYIMAGE", 16) != 0) return flux_bad_format;
    const std::uint32_t cylinder_word = f.le32(16);
    h.step = cylinder_word >> 30;
    const std::size_t cylinders = cylinder_word & 0x3FFFFFFF;
    h.heads = f.le32(20);
    if (cylinders == 0 || cylinders > 84 << 2 || h.heads == 0 || h.heads > 2 || h.step > 2) return flux_bad_format;
    h.tracks = cylinders * h.heads;
    if (!f.has(header_size, h.tracks * entry_size)) return flux_bad_format;
    // A high-density 5.25-inch drive turns at 360 rpm.
    const bool fast = std::memcmp(f.data + 24, "525 ", 4) == 0 && std::memcmp(f.data + 30, "HD", 2) == 0;
    h.ns_per_unit = fast ? 1e9 / 6 / turn_units : 0.2e9 / turn_units;
    return Failure::none;
}

// The Adler-32 of the bytes (RFC 1950), as zlib's adler32(1, ...) gives
// it, sixteen bytes a step where the processor has SSE2.
std::uint32_t adler32_of(const std::uint8_t* p, std::size_t n)
{
    constexpr std::uint32_t base = 65521;
    // The most bytes whose sums cannot pass 32 bits before they are reduced.
    constexpr std::size_t nmax = 5552;
    std::uint64_t s1 = 1, s2 = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i taps_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i taps_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        const std::size_t blocks = std::min(n, nmax) / 16;
        // Per lane: the bytes' sum, the sum of the sums before each block,
        // and the bytes weighted by their place in their block.
        __m128i sum = zero, sums_before = zero, weighted = zero;
        for (std::size_t k = 0; k < blocks; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            sums_before = _mm_add_epi32(sums_before, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(x, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), taps_low));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), taps_high));
        }
        alignas(16) std::uint32_t a[4], b[4], c[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(a), sum);
        _mm_store_si128(reinterpret_cast<__m128i*>(b), sums_before);
        _mm_store_si128(reinterpret_cast<__m128i*>(c), weighted);
        const std::uint64_t bytes = std::uint64_t{a[0]} + a[1] + a[2] + a[3];
        s2 += s1 * 16 * blocks + 16 * (std::uint64_t{b[0]} + b[1] + b[2] + b[3]) + c[0] + c[1] + c[2] + c[3];
        s1 += bytes;
        s1 %= base;
        s2 %= base;
        p += 16 * blocks;
        n -= 16 * blocks;
    }
#endif
    while (n > 0) {
        const std::size_t step = std::min(n, nmax);
        for (std::size_t k = 0; k < step; ++k) {
            s1 += p[k];
            s2 += s1;
        }
        s1 %= base;
        s2 %= base;
        p += step;
        n -= step;
    }
    return static_cast<std::uint32_t>(s2 << 16 | s1);
}

// Inflates a zlib stream (RFC 1950) of exactly `plain` bytes, as
// uncompress does: a header of deflate with a window of at most 32 KiB and
// no preset dictionary, the deflate data, and the Adler-32 of the bytes
// after them, checked unless `checked` (the stream was read so before).
bool inflate_track(const std::uint8_t* from, std::size_t packed, std::uint8_t* to, std::size_t plain, bool checked)
{
    if (packed < 2) return false;
    const unsigned cmf = from[0], flg = from[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) return false;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(from + 2);
    z.avail_in = static_cast<uInt>(packed - 2);
    z.next_out = to;
    z.avail_out = static_cast<uInt>(plain);
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.total_out == plain;
    const std::size_t after = packed - z.avail_in;  // the first byte after the deflate data
    inflateEnd(&z);
    if (!whole) return false;
    if (checked) return true;
    if (packed - after < 4) return false;
    const std::uint32_t sum = std::uint32_t{from[after]} << 24 | std::uint32_t{from[after + 1]} << 16 |
                              std::uint32_t{from[after + 2]} << 8 | from[after + 3];
    return adler32_of(to, plain) == sum;
}

// Entry e's turn, its words inflated into `words` and its intervals into
// `intervals`; false for no track there (`present`), else the failure.
// checked: the entry was read so before, its Adler-32 with it.
Failure unpack_track(const FluxBytes& f, const MfiHeader& h, std::size_t e, const FluxBudget& budget,
                     std::vector<std::uint8_t>& words, std::vector<std::uint32_t>& intervals, Turn& turn,
                     bool& present, bool checked = false)
{
    const std::size_t entry = header_size + e * entry_size;
    const std::size_t offset = f.le32(entry), packed = f.le32(entry + 4), plain = f.le32(entry + 8);
    turn = Turn{};
    present = packed != 0 && plain != 0;
    if (!present) return Failure::none;  // no track here
    if (!f.has(offset, packed) || plain % 4 != 0 || !budget.allows(plain / 4 * 2)) return flux_bad_format;
    words.resize(plain);
    if (!inflate_track(f.data + offset, packed, words.data(), plain, checked)) return flux_bad_format;
    if (!turn_of_words(words, h.first_version, h.ns_per_unit, intervals, turn)) return flux_bad_format;
    return Failure::none;
}

TrackPlace place_of(const MfiHeader& h, std::size_t e)
{
    const std::size_t c = e / h.heads;
    TrackPlace p;
    p.cylinder = static_cast<int>(c >> h.step);
    p.head = static_cast<int>(e % h.heads);
    p.quarter = static_cast<int>((c & ((std::size_t{1} << h.step) - 1)) << (2 - h.step));
    return p;
}

}  // namespace

Failure read_mfi(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    const FluxBytes f{data, size};
    MfiHeader h;
    if (const Failure error = read_header(f, h); error != Failure::none) return error;
    FluxBudget budget;
    std::vector<std::uint8_t> words;
    std::vector<std::uint32_t> intervals;
    for (std::size_t e = 0; e < h.tracks; ++e) {
        bool present = false;
        Turn turn;
        if (const Failure error = unpack_track(f, h, e, budget, words, intervals, turn, present); error != Failure::none)
            return error;
        if (!present) continue;
        FluxTrack t;
        lay_out_turns(intervals, turn, false, t);
        t.place = place_of(h, e);
        budget.spend(t.intervals.size());
        out.flux.push_back(std::move(t));
    }
    if (out.flux.empty()) return flux_bad_format;
    return Failure::none;
}

Failure convert_mfi_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out)
{
    // Each track is inflated when it is first read, its Adler-32 checked
    // then, and let go after it, so that one track's flux is held at a time
    // and a track is inflated once (again, without the check, only when it
    // is read again).  The file is read as read_mfi reads it: when a track
    // fails to inflate or to walk, or the tracks' flux passes the bounds
    // (the tracks the reading never asked for are checked after it), the
    // conversion fails as read_mfi does, whatever the reading made.
    const FluxBytes f{data, size};
    MfiHeader h;
    if (const Failure error = read_header(f, h); error != Failure::none) return error;
    // A present track of the file: its entry, and what its first reading
    // found (whether it read, and its count of intervals).
    struct Track {
        std::size_t entry;
        bool read = false, good = false;
        std::size_t intervals = 0;
    };
    std::vector<Track> found;
    SourceTracks places;
    for (std::size_t e = 0; e < h.tracks; ++e) {
        const std::size_t at = header_size + e * entry_size;
        if (f.le32(at + 4) == 0 || f.le32(at + 8) == 0) continue;  // no track here
        found.push_back(Track{e});
        FluxTrack stub;
        stub.place = place_of(h, e);
        places.flux.push_back(stub);
    }
    if (places.flux.empty()) return flux_bad_format;
    std::vector<std::uint8_t> words;
    std::vector<std::uint32_t> intervals;
    // A track's flux into `t`, its first turn alone or both: false when it
    // does not read.
    auto unpack = [&](Track& track, bool first_turn, FluxTrack& t) {
        bool present = false;
        Turn turn;
        const bool good = unpack_track(f, h, track.entry, FluxBudget{}, words, intervals, turn, present,
                                       track.read && track.good) == Failure::none;
        if (!track.read) {
            track.read = true;
            track.good = good;
            track.intervals = good ? turns_intervals(turn) : 0;
        }
        if (good) lay_out_turns(intervals, turn, first_turn, t);
        return good;
    };
    auto read = [&](const FluxTrack& stub, bool first_turn) {
        const auto k = static_cast<std::size_t>(&stub - places.flux.data());
        FluxTrack t;
        if (k < found.size() && (!found[k].read || found[k].good) && !unpack(found[k], first_turn, t)) t = FluxTrack{};
        t.place = stub.place;
        return t;
    };
    // The first reading takes a track's first turn; a track it leaves a
    // sector short of is read again whole, the turn twice.
    FluxReading lazily;
    lazily.first_turn = [&](const FluxTrack& stub) { return read(stub, true); };
    lazily.more_turns = [&](const FluxTrack& stub) { return read(stub, false); };
    const Failure made = to_image(places, lazily, out);
    // Every track as read_mfi reads it, in the file's order, against the
    // bounds.
    FluxBudget budget;
    FluxTrack unread;
    for (Track& t : found) {
        if (!t.read) unpack(t, true, unread);
        const std::size_t plain = f.le32(header_size + t.entry * entry_size + 8);
        if (!t.good || !budget.allows(plain / 4 * 2)) {
            const bool keep_map = out.keep_map;
            out = ConvertOutput{};
            out.keep_map = keep_map;
            return flux_bad_format;
        }
        budget.spend(t.intervals);
    }
    return made;
}
