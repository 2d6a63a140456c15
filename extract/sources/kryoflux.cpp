// KryoFlux stream files: see kryoflux.h.
#include "extract/sources/kryoflux.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "extract/sources/flux_disk.h"
#include "platform/files.h"

namespace {

constexpr std::uint8_t oob_block = 0x0D;
constexpr std::uint8_t oob_index = 0x02;
constexpr std::uint8_t oob_end_of_file = 0x0D;

}  // namespace

Failure read_kryoflux_stream(const std::uint8_t* data, std::size_t size, TrackPlace place, SourceTracks& out)
{
    const FluxBytes f{data, size};
    if (size == 0 || size > flux_file_size_limit) return flux_bad_format;
    FluxTrack t;
    t.place = place;
    // Every flux code is at least one byte, so the size bounds the count.
    FluxBudget budget;
    for (const FluxTrack& old : out.flux) budget.spend(old.intervals.size());
    std::vector<std::uint32_t> starts;   // stream position of each flux code
    std::vector<std::uint32_t> indexes;  // stream positions of the index marks
    std::uint32_t position = 0, start = 0;
    std::uint64_t ticks = 0;
    const double ns_per_tick = 1e9 / kryoflux_sample_clock_hz;
    auto flux = [&](std::uint64_t value) {
        ticks += value;
        const double ns = static_cast<double>(ticks) * ns_per_tick;
        ticks = 0;
        if (ns < 1 || ns > UINT32_MAX || t.intervals.size() >= flux_track_limit) return false;
        t.intervals.push_back(static_cast<std::uint32_t>(ns + 0.5));
        starts.push_back(start);
        return true;
    };
    std::size_t p = 0;
    bool ended = false;
    while (p < size && !ended) {
        const std::uint8_t c = data[p];
        std::size_t code_length = 1;
        bool ok = true;
        if (c == oob_block) {
            if (!f.has(p, 2)) return flux_bad_format;
            const std::uint8_t type = data[p + 1];
            if (type == oob_end_of_file) break;
            if (!f.has(p, 4)) return flux_bad_format;
            const std::size_t length = f.le16(p + 2);
            if (!f.has(p + 4, length)) return flux_bad_format;
            if (type == oob_index) {
                if (length < 12) return flux_bad_format;
                indexes.push_back(f.le32(p + 4));
            } else if (type == 0x03) {
                ended = true;
            }
            p += 4 + length;
            continue;
        }
        if (c <= 0x07) {
            if (!f.has(p, 2)) return flux_bad_format;
            ok = flux(std::uint64_t{c} << 8 | data[p + 1]);
            code_length = 2;
        } else if (c == 0x08 || c == 0x09 || c == 0x0A) {
            code_length = static_cast<std::size_t>(c - 0x07);
            if (!f.has(p, code_length)) return flux_bad_format;
        } else if (c == 0x0B) {
            ticks += 0x10000;
            if (ticks > (std::uint64_t{1} << 40)) return flux_bad_format;
        } else if (c == 0x0C) {
            if (!f.has(p, 3)) return flux_bad_format;
            ok = flux(std::uint64_t{data[p + 1]} << 8 | data[p + 2]);
            code_length = 3;
        } else {
            ok = flux(c);
        }
        if (!ok) return flux_bad_format;
        p += code_length;
        position += static_cast<std::uint32_t>(code_length);
        if (c != 0x0B && c != 0x08 && c != 0x09 && c != 0x0A) start = position;
    }
    if (!budget.allows(t.intervals.size())) return flux_bad_format;
    // Each index mark starts a turn at the flux it fell in.
    std::sort(indexes.begin(), indexes.end());
    for (std::uint32_t at : indexes) {
        const std::size_t i = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin());
        if (i >= t.intervals.size()) break;
        if (t.revolutions.empty() || t.revolutions.back() != i) t.revolutions.push_back(i);
    }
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

Failure gather_kryoflux_dump(const char* path, std::size_t limit, std::vector<std::uint8_t>& dump)
{
    const std::string name = path;
    const std::size_t slash = name.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    dump.clear();
    for (int cylinder = 0; cylinder < 84; ++cylinder)
        for (int side = 0; side < 2; ++side) {
            char stream[32];
            std::snprintf(stream, sizeof stream, "track%02d.%d.raw", cylinder, side);
            InputOpen opened;
            std::FILE* f = open_input((folder + stream).c_str(), opened);
            if (f == nullptr) continue;
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(f, std::fclose);
            if (opened == InputOpen::not_a_file || stream_is_directory(f)) continue;
            const std::size_t at = dump.size();
            dump.insert(dump.end(), {static_cast<std::uint8_t>(cylinder), static_cast<std::uint8_t>(side), 0, 0, 0, 0});
            std::uint8_t piece[1 << 16];
            std::size_t n = 0;
            while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) {
                if (n > limit || dump.size() > limit - n) return flux_bad_format;
                dump.insert(dump.end(), piece, piece + n);
            }
            const std::size_t length = dump.size() - at - 6;
            for (int k = 0; k < 4; ++k) dump[at + 2 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(length >> (8 * k));
        }
    return Failure::none;
}

namespace {

Failure read_kryoflux_dump(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    const FluxBytes f{data, size};
    for (std::size_t at = 0; at < size;) {
        if (!f.has(at, 6)) return flux_bad_format;
        const TrackPlace place{data[at], data[at + 1], 0};
        const std::size_t length = f.le32(at + 2);
        if (!f.has(at + 6, length)) return flux_bad_format;
        if (const Failure error = read_kryoflux_stream(data + at + 6, length, place, out); error != Failure::none)
            return error;
        at += 6 + length;
    }
    return Failure::none;
}

} // namespace

Failure convert_kryoflux_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image,
                                    ConvertOutput& out)
{
    return convert_read_tracks(read_kryoflux_dump, data, size, to_image, out);
}
