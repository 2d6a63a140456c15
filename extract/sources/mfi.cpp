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

}  // namespace

Failure read_mfi(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    const FluxBytes f{data, size};
    if (size > flux_file_size_limit || !f.has(0, header_size)) return flux_bad_format;
    const bool first_version = std::memcmp(data, "MESSFLOPPYIMAGE", 16) == 0;
    if (!first_version && std::memcmp(data, "MAMEFLOPPYIMAGE", 16) != 0) return flux_bad_format;
    const std::uint32_t cylinder_word = f.le32(16);
    const std::size_t step = cylinder_word >> 30;
    const std::size_t cylinders = cylinder_word & 0x3FFFFFFF;
    const std::size_t heads = f.le32(20);
    if (cylinders == 0 || cylinders > 84 << 2 || heads == 0 || heads > 2 || step > 2) return flux_bad_format;
    const std::size_t tracks = cylinders * heads;
    if (!f.has(header_size, tracks * entry_size)) return flux_bad_format;
    // A high-density 5.25-inch drive turns at 360 rpm.
    const bool fast = std::memcmp(data + 24, "525 ", 4) == 0 && std::memcmp(data + 30, "HD", 2) == 0;
    const double ns_per_unit = fast ? 1e9 / 6 / turn_units : 0.2e9 / turn_units;

    FluxBudget budget;
    std::vector<std::uint8_t> words;
    std::vector<std::uint32_t> at;
    for (std::size_t e = 0; e < tracks; ++e) {
        const std::size_t entry = header_size + e * entry_size;
        const std::size_t offset = f.le32(entry), packed = f.le32(entry + 4), plain = f.le32(entry + 8);
        if (packed == 0 || plain == 0) continue;  // no track here
        if (!f.has(offset, packed) || plain % 4 != 0 || !budget.allows(plain / 4 * 2)) return flux_bad_format;
        words.assign(plain, 0);
        uLongf length = static_cast<uLongf>(plain);
        if (uncompress(words.data(), &length, data + offset, static_cast<uLong>(packed)) != Z_OK || length != plain)
            return flux_bad_format;
        at.clear();
        if (!transitions(words, first_version, at)) return flux_bad_format;
        FluxTrack t;
        const std::size_t c = e / heads;
        t.place.cylinder = static_cast<int>(c >> step);
        t.place.head = static_cast<int>(e % heads);
        t.place.quarter = static_cast<int>((c & ((std::size_t{1} << step) - 1)) << (2 - step));
        if (!at.empty()) {
            // The turn twice: the interval over the index joins the last
            // transition to the first of the next turn.
            t.intervals.reserve(at.size() * 2);
            for (int turn = 0; turn < 2; ++turn) {
                t.revolutions.push_back(t.intervals.size());
                for (std::size_t k = 0; k < at.size(); ++k) {
                    std::uint64_t units = k > 0 ? at[k] - at[k - 1]
                                                : (turn == 0 ? at[0] : turn_units - at.back() + at[0]);
                    if (units == 0) continue;  // two words at one time: one transition
                    t.intervals.push_back(static_cast<std::uint32_t>(static_cast<double>(units) * ns_per_unit + 0.5));
                }
            }
        }
        budget.spend(t.intervals.size());
        out.flux.push_back(std::move(t));
    }
    if (out.flux.empty()) return flux_bad_format;
    return Failure::none;
}

Failure convert_mfi_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out)
{
    return convert_read_tracks(read_mfi, data, size, to_image, out);
}
