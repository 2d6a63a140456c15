// KryoFlux stream files: see kryoflux.h.
#include "extract/sources/kryoflux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "extract/flux/pll.h"
#include "extract/sources/flux_disk.h"
#include "platform/files.h"

namespace {

constexpr std::uint8_t oob_block = 0x0D;
constexpr std::uint8_t oob_index = 0x02;
constexpr std::uint8_t oob_end_of_file = 0x0D;

}  // namespace

namespace {

// The walk's steps are small lambdas on its hottest path: inlined.
#if defined(__GNUC__)
#define KRYOFLUX_INLINE __attribute__((always_inline))
#else
#define KRYOFLUX_INLINE
#endif

constexpr double ns_per_tick = 1e9 / kryoflux_sample_clock_hz;

// An interval's nanoseconds, rounded.
constexpr std::uint32_t interval_ns(std::uint64_t ticks)
{
    return static_cast<std::uint32_t>(static_cast<double>(ticks) * ns_per_tick + 0.5);
}

// The nanoseconds of the intervals below 256 ticks, which are nearly all
// (a one-byte code holds 14 to 255).
struct ShortIntervals {
    std::uint32_t ns[256];
};

constexpr ShortIntervals make_short_intervals()
{
    ShortIntervals t{};
    for (std::uint64_t k = 0; k < 256; ++k) t.ns[k] = interval_ns(k);
    return t;
}

constexpr ShortIntervals short_intervals = make_short_intervals();

// The length of the run of one-byte codes (0E-FF) from p, up to end.
std::size_t one_byte_codes(const std::uint8_t* p, const std::uint8_t* end)
{
    const std::uint8_t* q = p;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time: the lowest byte below 0E of a word sets the
    // top bit of its place in `low` (places above it may be set too).
    while (end - q >= 8) {
        std::uint64_t x;
        std::memcpy(&x, q, 8);
        const std::uint64_t low = (x - 0x0E0E0E0E0E0E0E0Eull) & ~x & 0x8080808080808080ull;
        if (low != 0) return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctzll(low) >> 3);
        q += 8;
    }
#endif
    while (q < end && *q >= 0x0E) ++q;
    return static_cast<std::size_t>(q - p);
}

// The most ticks an interval may take: ticks * ns_per_tick (as a double)
// within 32 bits of nanoseconds.
std::uint64_t most_ticks()
{
    auto fits = [](std::uint64_t t) { return static_cast<double>(t) * ns_per_tick <= UINT32_MAX; };
    auto t = static_cast<std::uint64_t>(static_cast<double>(UINT32_MAX) / ns_per_tick);
    while (t > 0 && !fits(t)) --t;
    while (fits(t + 1)) ++t;
    return t;
}

// What the walk over a stream's codes finds: the index marks' stream
// positions, in the stream's order, and the count of transitions.
struct StreamShape {
    std::vector<std::uint32_t> indexes;
    std::size_t transitions = 0;
};

// What a walk's `run` took of a run of one-byte codes: how many, and
// whether the walk goes on after them.
struct RunTaken {
    std::size_t count;
    bool more;
};

// The walk over a stream's codes, one for the check and the reading so
// that they cannot disagree.  `put(ticks, start)` takes each transition
// (its ticks and the stream position of its code) and returns false to
// stop; `index(position)` each index mark.  A run of one-byte codes (0E-FF,
// nearly every code of a stream) with nothing carried into it is offered
// whole first: `run(codes, n, start)` takes the first of those n codes it
// can (each a transition, the first at stream position start) instead of
// put, none when it takes none.  Failure::none, or the failure the stream
// ends with; `count` the transitions walked.
template <class Run, class Put, class Index>
Failure walk_stream(const std::uint8_t* data, std::size_t size, std::size_t& count, Run&& run, Put&& put,
                    Index&& index)
{
    static const std::uint64_t longest = most_ticks();
    const FluxBytes f{data, size};
    count = 0;
    if (size == 0 || size > flux_file_size_limit) return flux_bad_format;
    std::uint32_t position = 0, start = 0;
    std::uint64_t ticks = 0;
    // ns = ticks * ns_per_tick must be at least 1 and fit 32 bits
    auto flux = [&](std::uint64_t value) KRYOFLUX_INLINE {
        ticks += value;
        if (ticks == 0 || ticks > longest || count >= flux_track_limit) return -1;
        ++count;
        const bool more = put(ticks, start);
        ticks = 0;
        return more ? 1 : 0;
    };
    std::size_t p = 0;
    bool ended = false;
    while (p < size && !ended) {
        const std::uint8_t c = data[p];
        if (c >= 0x0E && ticks == 0 && start == position) {
            // none of these can pass a bound but the count's
            const std::size_t most = std::min(one_byte_codes(data + p, data + size), flux_track_limit - count);
            const RunTaken taken = most > 0 ? run(data + p, most, position) : RunTaken{0, true};
            if (taken.count > 0) {
                count += taken.count;
                p += taken.count;
                position += static_cast<std::uint32_t>(taken.count);
                start = position;
                if (!taken.more) return Failure::none;
                continue;
            }
        }
        if (c >= 0x0E) {  // most codes: the count itself
            const int r = flux(c);
            if (r < 0) return flux_bad_format;
            ++p;
            start = ++position;
            if (r == 0) return Failure::none;
            continue;
        }
        std::size_t code_length = 1;
        int r = 1;
        if (c == oob_block) {
            if (!f.has(p, 2)) return flux_bad_format;
            const std::uint8_t type = data[p + 1];
            if (type == oob_end_of_file) break;
            if (!f.has(p, 4)) return flux_bad_format;
            const std::size_t length = f.le16(p + 2);
            if (!f.has(p + 4, length)) return flux_bad_format;
            if (type == oob_index) {
                if (length < 12) return flux_bad_format;
                index(f.le32(p + 4));
            } else if (type == 0x03) {
                ended = true;
            }
            p += 4 + length;
            continue;
        }
        if (c <= 0x07) {
            if (!f.has(p, 2)) return flux_bad_format;
            r = flux(std::uint64_t{c} << 8 | data[p + 1]);
            code_length = 2;
        } else if (c == 0x08 || c == 0x09 || c == 0x0A) {
            code_length = static_cast<std::size_t>(c - 0x07);
            if (!f.has(p, code_length)) return flux_bad_format;
        } else if (c == 0x0B) {
            ticks += 0x10000;
            if (ticks > (std::uint64_t{1} << 40)) return flux_bad_format;
        } else {  // 0x0C
            if (!f.has(p, 3)) return flux_bad_format;
            r = flux(std::uint64_t{data[p + 1]} << 8 | data[p + 2]);
            code_length = 3;
        }
        if (r < 0) return flux_bad_format;
        p += code_length;
        position += static_cast<std::uint32_t>(code_length);
        if (c != 0x0B && c != 0x08 && c != 0x09 && c != 0x0A) start = position;
        if (r == 0) return Failure::none;
    }
    return Failure::none;
}

// Checks a stream as read_kryoflux_stream reads it, storing nothing.
Failure check_stream(const std::uint8_t* data, std::size_t size, StreamShape& shape)
{
    shape = StreamShape{};
    std::size_t count = 0;
    const Failure error = walk_stream(
        data, size, count, [](const std::uint8_t*, std::size_t n, std::uint32_t) { return RunTaken{n, true}; },
        [](std::uint64_t, std::uint32_t) KRYOFLUX_INLINE { return true; },
        [&](std::uint32_t at) { shape.indexes.push_back(at); });
    shape.transitions = count;
    std::sort(shape.indexes.begin(), shape.indexes.end());
    return error;
}

// Reads a checked stream: every transition, or (first_turn) those of the
// first turn and the overlap the PLL takes past it, which is all the
// first reading of a track asks of it.  Each index mark starts a turn at
// the flux it fell in: the first transition whose code starts at or after
// its position (the marks sorted, as the check gives them).
void read_checked_stream(const std::uint8_t* data, std::size_t size, const StreamShape& shape, bool first_turn,
                         FluxTrack& t)
{
    t.intervals.reserve(first_turn && shape.indexes.size() >= 2 ? shape.transitions / 2 : shape.transitions);
    const std::vector<std::uint32_t>& marks = shape.indexes;
    std::size_t pending = 0;  // the next index mark not yet placed
    // The position of the next mark (past every position when none is
    // left), and the count of transitions at which the reading stops.
    std::uint64_t next_mark = marks.empty() ? UINT64_MAX : marks[0];
    std::size_t stop = SIZE_MAX;
    std::size_t count = 0;
    // A run up to the next mark's flux and the stop, at one go.
    auto run = [&](const std::uint8_t* codes, std::size_t n, std::uint32_t start) {
        const std::size_t i = t.intervals.size();
        if (start >= next_mark) return RunTaken{0, true};
        n = std::min({n, static_cast<std::size_t>(next_mark - start), stop - i});
        t.intervals.resize(i + n);
        std::uint32_t* const write = t.intervals.data() + i;
        for (std::size_t k = 0; k < n; ++k) write[k] = short_intervals.ns[codes[k]];
        return RunTaken{n, i + n < stop};
    };
    walk_stream(
        data, size, count, run,
        [&](std::uint64_t ticks, std::uint32_t start) KRYOFLUX_INLINE {
            const std::size_t i = t.intervals.size();
            if (start >= next_mark) [[unlikely]] {
                while (pending < marks.size() && marks[pending] <= start) {
                    if (t.revolutions.empty() || t.revolutions.back() != i) t.revolutions.push_back(i);
                    ++pending;
                }
                next_mark = pending < marks.size() ? marks[pending] : UINT64_MAX;
                // The first turn runs to the second mark's flux; its cells
                // end revolution_overlap transitions after it.
                if (first_turn && t.revolutions.size() >= 2) stop = t.revolutions[1] + revolution_overlap;
            }
            t.intervals.push_back(ticks < 256 ? short_intervals.ns[ticks] : interval_ns(ticks));
            return i + 1 < stop;
        },
        [](std::uint32_t) {});
    // A turn of the full reading past the first is none of the first turn's.
    if (first_turn && t.revolutions.size() > 2) t.revolutions.resize(2);
}

}  // namespace

Failure read_kryoflux_stream(const std::uint8_t* data, std::size_t size, TrackPlace place, SourceTracks& out)
{
    StreamShape shape;
    if (const Failure error = check_stream(data, size, shape); error != Failure::none) return error;
    FluxBudget budget;
    for (const FluxTrack& old : out.flux) budget.spend(old.intervals.size());
    if (!budget.allows(shape.transitions)) return flux_bad_format;
    FluxTrack t;
    t.place = place;
    read_checked_stream(data, size, shape, false, t);
    out.flux.push_back(std::move(t));
    return Failure::none;
}

bool kryoflux_track_name(const std::string& name, TrackPlace& place)
{
    // track, two or more digits, '.', the side, ".raw"
    if (name.size() < 13 || name.compare(0, 5, "track") != 0 || name.compare(name.size() - 4, 4, ".raw") != 0)
        return false;
    std::size_t i = 5;
    int cylinder = 0, digits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 3) {
        cylinder = cylinder * 10 + (name[i] - '0');
        ++i;
        ++digits;
    }
    if (digits < 2 || i + 6 != name.size() || name[i] != '.' || (name[i + 1] != '0' && name[i + 1] != '1'))
        return false;
    place = TrackPlace{cylinder, name[i + 1] - '0', 0};
    return true;
}

bool kryoflux_stream_name(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    TrackPlace place;
    return kryoflux_track_name(base, place);
}

namespace {

using StreamFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The stream file of a place in the folder, open for reading; null where
// there is none (or it is no regular file).
StreamFile open_stream_file(const std::string& folder, int cylinder, int side)
{
    char stream[40];  // room for any two ints the format is given
    std::snprintf(stream, sizeof stream, "track%02d.%d.raw", cylinder, side);
    InputOpen opened;
    StreamFile f(open_input((folder + stream).c_str(), opened), std::fclose);
    if (f != nullptr && (opened == InputOpen::not_a_file || stream_is_directory(f.get()))) f.reset();
    return f;
}

} // namespace

Failure gather_kryoflux_dump(const char* path, std::size_t limit, std::vector<std::uint8_t>& dump)
{
    const std::string name = path;
    const std::size_t slash = name.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    dump.clear();
    // The streams' sizes first, so that the buffer is made once: grown
    // stream by stream it was moved again and again (some 37 MB for a 3.5-
    // inch disk of three turns), each move faulting in fresh pages.
    std::size_t total = 0;
    for (int cylinder = 0; cylinder < 84; ++cylinder)
        for (int side = 0; side < 2; ++side) {
            const StreamFile f = open_stream_file(folder, cylinder, side);
            if (f == nullptr || !platform_seek(f.get(), 0, SEEK_END)) continue;
            const std::int64_t length = platform_tell(f.get());
            if (length > 0) total += 6 + static_cast<std::size_t>(length);
        }
    // Each stream is read a piece at a time, straight into the buffer; the
    // room is that of the last piece asked for too, past the last stream's
    // end (without it the buffer was moved once more, to twice its size).
    constexpr std::size_t piece = std::size_t{1} << 16;
    dump.reserve(std::min(total, limit) + piece);
    // A dump runs to tens of megabytes: filled through large pages, not a
    // fault every 4 KiB (a fifth of a run's time went to those).
    platform_large_pages(dump.data(), dump.capacity());
    for (int cylinder = 0; cylinder < 84; ++cylinder)
        for (int side = 0; side < 2; ++side) {
            const StreamFile stream_file = open_stream_file(folder, cylinder, side);
            if (stream_file == nullptr) continue;
            std::FILE* f = stream_file.get();
            const std::size_t at = dump.size();
            dump.insert(dump.end(), {static_cast<std::uint8_t>(cylinder), static_cast<std::uint8_t>(side), 0, 0, 0, 0});
            for (;;) {
                const std::size_t before = dump.size();
                dump.resize(before + piece);
                const std::size_t n = std::fread(dump.data() + before, 1, piece, f);
                dump.resize(before + n);
                if (n == 0) break;
                if (dump.size() > limit) return flux_bad_format;
            }
            const std::size_t length = dump.size() - at - 6;
            for (int k = 0; k < 4; ++k) dump[at + 2 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(length >> (8 * k));
        }
    return Failure::none;
}

Failure convert_kryoflux_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image,
                                    ConvertOutput& out)
{
    // Every stream is checked first, as the whole reading would read it
    // (the same walk over its codes, nothing kept but its index marks), and
    // then read only when its track is: its first turn, and all of it
    // where that leaves a sector unread.  One track's flux is held at a
    // time, instead of every turn of every track.
    const FluxBytes f{data, size};
    struct Stream {
        std::size_t at, length;
        StreamShape shape;
    };
    std::vector<Stream> streams;
    SourceTracks places;
    FluxBudget budget;
    for (std::size_t at = 0; at < size;) {
        if (!f.has(at, 6)) return flux_bad_format;
        const TrackPlace place{data[at], data[at + 1], 0};
        const std::size_t length = f.le32(at + 2);
        if (!f.has(at + 6, length)) return flux_bad_format;
        Stream s{at + 6, length, {}};
        if (const Failure error = check_stream(data + s.at, length, s.shape); error != Failure::none) return error;
        if (!budget.allows(s.shape.transitions)) return flux_bad_format;
        budget.spend(s.shape.transitions);
        streams.push_back(std::move(s));
        FluxTrack stub;
        stub.place = place;
        places.flux.push_back(stub);
        at += 6 + length;
    }
    auto read = [&](const FluxTrack& stub, bool first_turn) {
        const auto k = static_cast<std::size_t>(&stub - places.flux.data());
        FluxTrack t;
        t.place = stub.place;
        if (k < streams.size())
            read_checked_stream(data + streams[k].at, streams[k].length, streams[k].shape, first_turn, t);
        return t;
    };
    FluxReading lazily;
    lazily.first_turn = [&](const FluxTrack& t) { return read(t, true); };
    lazily.more_turns = [&](const FluxTrack& t) { return read(t, false); };
    return to_image(places, lazily, out);
}
