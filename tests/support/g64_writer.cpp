#include "support/g64_writer.h"

#include <stdexcept>

#include "support/d64_writer.h"

namespace {

constexpr std::uint8_t gcr_codes[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                        0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

std::size_t track_size(int track)
{
    if (track <= 17) return 7692;
    if (track <= 24) return 7142;
    if (track <= 30) return 6666;
    return 6250;
}

int speed_zone(int track)
{
    if (track <= 17) return 3;
    if (track <= 24) return 2;
    if (track <= 30) return 1;
    return 0;
}

void put_le32(Bytes& b, std::size_t at, std::size_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }
void append_fill(Bytes& to, std::size_t n, std::uint8_t v) { to.insert(to.end(), n, v); }

} // namespace

Bytes gcr_encode(const Bytes& plain)
{
    if (plain.size() % 4 != 0) throw std::invalid_argument("GCR groups are of 4 bytes");
    Bytes out;
    for (std::size_t g = 0; g < plain.size(); g += 4) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            bits = (bits << 5) | gcr_codes[plain[g + i] >> 4];
            bits = (bits << 5) | gcr_codes[plain[g + i] & 0x0F];
        }
        for (int i = 4; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

namespace {

Bytes track_bytes(const Bytes& d64, int track, const std::vector<G64SectorFault>& faults,
                  std::uint8_t id1, std::uint8_t id2, const std::vector<int>* only)
{
    const int sectors = d64_sectors_on_track(track);
    if (sectors == 0) throw std::out_of_range("no such track");
    const Bytes sync(5, 0xFF);

    Bytes out;
    std::vector<int> order;
    if (only != nullptr)
        order = *only;
    else
        for (int s = 0; s < sectors; ++s) order.push_back(s);
    for (int s : order) {
        G64Fault fault = G64Fault::none;
        for (const G64SectorFault& f : faults)
            if (f.sector == s) fault = f.fault;

        const auto t = static_cast<std::uint8_t>(track);
        const auto sn = static_cast<std::uint8_t>(s);
        Bytes header{0x08, static_cast<std::uint8_t>(sn ^ t ^ id2 ^ id1), sn, t, id2, id1, 0x0F, 0x0F};
        if (fault == G64Fault::bad_header_checksum) ++header[1];

        const Bytes sector = d64_sector(d64, {track, s});
        auto data_block = [&](bool bad) {
            Bytes data{0x07};
            append(data, sector);
            std::uint8_t sum = 0;
            for (std::uint8_t b : sector) sum ^= b;
            data.push_back(static_cast<std::uint8_t>(bad ? sum + 1 : sum));
            data.push_back(0x00);
            data.push_back(0x00);
            return gcr_encode(data);
        };

        auto one_copy = [&](bool bad_data) {
            if (fault != G64Fault::no_header) {
                append(out, sync);
                append(out, gcr_encode(header));
            }
            append_fill(out, 9, 0x55);
            if (fault != G64Fault::no_data) {
                append(out, sync);
                append(out, data_block(bad_data));
            }
            append_fill(out, 8, 0x55);
        };
        if (fault == G64Fault::bad_copy_first) one_copy(true);
        one_copy(fault == G64Fault::bad_data_checksum);
    }
    if (only != nullptr) return out;
    const std::size_t size = track_size(track);
    if (out.size() > size) {
        // Only a track with extra copies runs over; let it, within the
        // G64's largest track size.
        if (out.size() > g64_max_track_size) throw std::length_error("track too long");
        return out;
    }
    append_fill(out, size - out.size(), 0x55);
    return out;
}

} // namespace

Bytes g64_standard_track(const Bytes& d64, int track, const std::vector<G64SectorFault>& faults,
                         std::uint8_t id1, std::uint8_t id2)
{
    return track_bytes(d64, track, faults, id1, id2, nullptr);
}

Bytes g64_partial_track(const Bytes& d64, int track, const std::vector<int>& sectors, std::uint8_t id1,
                        std::uint8_t id2)
{
    return track_bytes(d64, track, {}, id1, id2, &sectors);
}

Bytes rotate_track_bits(const Bytes& track, std::size_t bits)
{
    const std::size_t total = track.size() * 8;
    Bytes out(track.size(), 0);
    for (std::size_t i = 0; i < total; ++i) {
        const std::size_t from = (i + bits) % total;
        const int bit = (track[from / 8] >> (7 - from % 8)) & 1;
        out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (bit << (7 - i % 8)));
    }
    return out;
}

std::size_t g64_offset_entry(std::size_t e) { return 12 + 4 * e; }
std::size_t g64_speed_entry(std::size_t e, std::size_t entry_count) { return 12 + 4 * entry_count + 4 * e; }

Bytes make_g64(const std::vector<Bytes>& entries, std::size_t entry_count, std::size_t max_track_size)
{
    if (entry_count > 255 || entries.size() > entry_count) throw std::invalid_argument("too many entries");
    Bytes out(12 + 8 * entry_count, 0);
    const char sig[] = "GCR-1541";
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(sig[i]);
    out[8] = 0;
    out[9] = static_cast<std::uint8_t>(entry_count);
    out[10] = static_cast<std::uint8_t>(max_track_size);
    out[11] = static_cast<std::uint8_t>(max_track_size >> 8);
    for (std::size_t e = 0; e < entry_count; ++e) {
        const int track = static_cast<int>(e / 2) + 1;
        // Whole tracks get their zone; half tracks and empty entries too,
        // as the document's sample has it.
        put_le32(out, g64_speed_entry(e, entry_count), static_cast<std::size_t>(speed_zone(track)));
        if (e >= entries.size() || entries[e].empty()) continue;
        const Bytes& t = entries[e];
        if (t.size() > max_track_size) throw std::length_error("track longer than the largest size");
        put_le32(out, g64_offset_entry(e), out.size());
        out.push_back(static_cast<std::uint8_t>(t.size()));
        out.push_back(static_cast<std::uint8_t>(t.size() >> 8));
        append(out, t);
        // Each track's area is the largest size, the rest filled with 0xFF.
        append_fill(out, max_track_size - t.size(), 0xFF);
    }
    return out;
}

std::vector<Bytes> g64_entries_of(const Bytes& d64)
{
    if (d64.size() != d64_image_bytes) throw std::invalid_argument("not a 35-track D64 image");
    // The disk ID from the BAM (bytes 0xA2 and 0xA3 of track 18 sector 0).
    const Bytes bam = d64_sector(d64, {18, 0});
    std::vector<Bytes> entries(g64_entries);
    for (int t = 1; t <= d64_tracks; ++t)
        entries[2 * static_cast<std::size_t>(t - 1)] = g64_standard_track(d64, t, {}, bam[0xA2], bam[0xA3]);
    return entries;
}

Bytes g64_from_d64(const Bytes& d64) { return make_g64(g64_entries_of(d64)); }
