// MAME floppy images: see mfi.h.
#include "extract/sources/mfi.h"
#include "extract/sources/flux_disk.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr std::size_t header_size = 32;
constexpr std::size_t entry_size = 16;
constexpr std::uint32_t turn_units = 200'000'000;
constexpr std::uint32_t time_mask = 0x0FFFFFFF;

// The transitions of one track's words, as positions in the turn.
bool transitions(const std::vector<std::uint8_t>& words, bool first_version, std::vector<std::uint32_t>& at)
{
    std::uint64_t position = 0;
    bool quiet = false;  // in a stretch without flux
    int level = -1;
    for (std::size_t k = 0; k + 4 <= words.size(); k += 4) {
        const std::uint32_t w = words[k] | std::uint32_t{words[k + 1]} << 8 | std::uint32_t{words[k + 2]} << 16 |
                                std::uint32_t{words[k + 3]} << 24;
        position += w & time_mask;
        // Some writers run a little past the end of the turn: what lies
        // beyond it is the next turn's, already read from its start.
        if (position >= turn_units) continue;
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
        if (flux) at.push_back(static_cast<std::uint32_t>(position));
    }
    return true;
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

// Inflates a zlib stream already checked whole (uncompress, its Adler-32
// included) without checking its Adler-32 again: its deflate data alone.
bool inflate_checked(const std::uint8_t* from, std::size_t packed, std::uint8_t* to, std::size_t plain)
{
    if (packed < 2 || (from[1] & 0x20) != 0) return false;  // no preset dictionary in what was checked
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(from + 2);
    z.avail_in = static_cast<uInt>(packed - 2);
    z.next_out = to;
    z.avail_out = static_cast<uInt>(plain);
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.total_out == plain;
    inflateEnd(&z);
    return whole;
}

// Entry e's transitions, its words inflated into `words`; false for no
// track there (`present`), else the failure.  checked: the entry was read
// so before, its Adler-32 with it.
Failure unpack_track(const FluxBytes& f, const MfiHeader& h, std::size_t e, const FluxBudget& budget,
                     std::vector<std::uint8_t>& words, std::vector<std::uint32_t>& at, bool& present,
                     bool checked = false)
{
    const std::size_t entry = header_size + e * entry_size;
    const std::size_t offset = f.le32(entry), packed = f.le32(entry + 4), plain = f.le32(entry + 8);
    present = packed != 0 && plain != 0;
    if (!present) return Failure::none;  // no track here
    if (!f.has(offset, packed) || plain % 4 != 0 || !budget.allows(plain / 4 * 2)) return flux_bad_format;
    words.resize(plain);
    if (checked) {
        if (!inflate_checked(f.data + offset, packed, words.data(), plain)) return flux_bad_format;
    } else {
        uLongf length = static_cast<uLongf>(plain);
        if (uncompress(words.data(), &length, f.data + offset, static_cast<uLong>(packed)) != Z_OK || length != plain)
            return flux_bad_format;
    }
    at.clear();
    if (!transitions(words, h.first_version, at)) return flux_bad_format;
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

// The intervals of the turn twice: the interval over the index joins the
// last transition to the first of the next turn.  The second turn's are
// the first's but for the first of them.
void lay_out_turns(const std::vector<std::uint32_t>& at, double ns_per_unit, FluxTrack& t)
{
    if (at.empty()) return;
    auto ns = [&](std::uint64_t units) {
        return static_cast<std::uint32_t>(static_cast<double>(units) * ns_per_unit + 0.5);
    };
    t.intervals.reserve(at.size() * 2);
    t.revolutions.push_back(0);
    if (at[0] != 0) t.intervals.push_back(ns(at[0]));
    const std::size_t rest = t.intervals.size();
    for (std::size_t k = 1; k < at.size(); ++k)
        if (at[k] != at[k - 1]) t.intervals.push_back(ns(at[k] - at[k - 1]));  // two words at one time: one transition
    const std::size_t end = t.intervals.size();
    t.revolutions.push_back(end);
    const std::uint64_t over = std::uint64_t{turn_units} - at.back() + at[0];
    if (over != 0) t.intervals.push_back(ns(over));
    t.intervals.insert(t.intervals.end(), t.intervals.begin() + static_cast<std::ptrdiff_t>(rest),
                       t.intervals.begin() + static_cast<std::ptrdiff_t>(end));
}

// How many intervals lay_out_turns makes of `at`.
std::size_t turns_intervals(const std::vector<std::uint32_t>& at)
{
    if (at.empty()) return 0;
    std::size_t n = (at[0] != 0) + (std::uint64_t{turn_units} - at.back() + at[0] != 0);
    for (std::size_t k = 1; k < at.size(); ++k) n += 2 * (at[k] != at[k - 1]);
    return n;
}

}  // namespace

Failure read_mfi(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    const FluxBytes f{data, size};
    MfiHeader h;
    if (const Failure error = read_header(f, h); error != Failure::none) return error;
    FluxBudget budget;
    std::vector<std::uint8_t> words;
    std::vector<std::uint32_t> at;
    for (std::size_t e = 0; e < h.tracks; ++e) {
        bool present = false;
        if (const Failure error = unpack_track(f, h, e, budget, words, at, present); error != Failure::none) return error;
        if (!present) continue;
        FluxTrack t;
        t.place = place_of(h, e);
        lay_out_turns(at, h.ns_per_unit, t);
        budget.spend(t.intervals.size());
        out.flux.push_back(std::move(t));
    }
    if (out.flux.empty()) return flux_bad_format;
    return Failure::none;
}

Failure convert_mfi_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out)
{
    // Every track is checked first as read_mfi reads it (inflated, its
    // words walked, its intervals counted against the bounds), and laid
    // out again only when it is read, so that one track's flux is held at
    // a time instead of every track's twice.
    const FluxBytes f{data, size};
    MfiHeader h;
    if (const Failure error = read_header(f, h); error != Failure::none) return error;
    FluxBudget budget;
    std::vector<std::uint8_t> words;
    std::vector<std::uint32_t> at;
    SourceTracks places;
    std::vector<std::size_t> entries;
    for (std::size_t e = 0; e < h.tracks; ++e) {
        bool present = false;
        if (const Failure error = unpack_track(f, h, e, budget, words, at, present); error != Failure::none) return error;
        if (!present) continue;
        budget.spend(turns_intervals(at));
        FluxTrack stub;
        stub.place = place_of(h, e);
        places.flux.push_back(stub);
        entries.push_back(e);
    }
    if (places.flux.empty()) return flux_bad_format;
    FluxReading lazily;
    lazily.first_turn = [&](const FluxTrack& stub) {
        const auto k = static_cast<std::size_t>(&stub - places.flux.data());
        FluxTrack t;
        t.place = stub.place;
        bool present = false;
        if (k < entries.size() && unpack_track(f, h, entries[k], FluxBudget{}, words, at, present, true) == Failure::none)
            lay_out_turns(at, h.ns_per_unit, t);
        return t;
    };
    return to_image(places, lazily, out);
}
