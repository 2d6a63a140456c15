#include "support/atx_writer.h"

#include <stdexcept>

namespace {

constexpr std::size_t file_header = 48;
constexpr std::size_t track_header = 32;
constexpr std::size_t chunk_header = 8;
constexpr std::size_t sector_bytes = 128;
constexpr std::size_t rotation = 26042;  // 8 microsecond steps per turn

void put16(Bytes& b, std::size_t at, std::size_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::size_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::size_t get32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::size_t>(b[at + 3]) << 24);
}

Bytes track_record(const AtxTrack& t, bool mfm)
{
    const std::size_t n = t.sectors.size();
    std::size_t stored = 0;
    for (const AtxSector& s : t.sectors)
        if (!(s.status & atx_missing_data)) ++stored;
    const std::size_t list_size = chunk_header + 8 * n;
    const std::size_t data_size = chunk_header + sector_bytes * stored;
    const std::size_t size = track_header + list_size + data_size + chunk_header;
    Bytes r(size, 0);
    put32(r, 0, size);
    put16(r, 4, 0);  // a data track
    r[8] = static_cast<std::uint8_t>(t.number);
    put16(r, 10, n);
    if (mfm) put32(r, 16, 0x0002);  // flags: recorded in MFM
    put32(r, 20, track_header);  // the chunks follow the header

    std::size_t list = track_header;
    put32(r, list, list_size);
    r[list + 4] = 0x01;
    std::size_t data_chunk = list + list_size;
    put32(r, data_chunk, data_size);
    r[data_chunk + 4] = 0x00;
    std::size_t next_data = data_chunk + chunk_header;
    for (std::size_t i = 0; i < n; ++i) {
        const AtxSector& s = t.sectors[i];
        const std::size_t e = list + chunk_header + 8 * i;
        r[e] = static_cast<std::uint8_t>(s.number);
        r[e + 1] = s.status;
        put16(r, e + 2, i * rotation / (n == 0 ? 1 : n));
        if (s.status & atx_missing_data) continue;
        if (s.data.size() != sector_bytes) throw std::invalid_argument("ATX sectors hold 128 bytes");
        put32(r, e + 4, next_data);
        for (std::size_t k = 0; k < sector_bytes; ++k) r[next_data + k] = s.data[k];
        next_data += sector_bytes;
    }
    // The last 8 bytes stay zero: the empty chunk that ends the list.
    return r;
}

} // namespace

Bytes make_atx(const std::vector<AtxTrack>& tracks, int density, bool mfm_flags)
{
    Bytes out(file_header, 0);
    out[0] = 'A';
    out[1] = 'T';
    out[2] = '8';
    out[3] = 'X';
    put16(out, 4, 1);  // version
    put16(out, 6, 1);  // lowest version that reads it
    out[18] = static_cast<std::uint8_t>(density);
    put32(out, 28, file_header);
    for (const AtxTrack& t : tracks) {
        const Bytes r = track_record(t, density == 1 && mfm_flags);
        out.insert(out.end(), r.begin(), r.end());
    }
    put32(out, 32, out.size());
    return out;
}

std::vector<AtxTrack> atx_tracks_of(const Bytes& atr)
{
    std::size_t per_track = 0;
    if (atr.size() == 16 + 720 * sector_bytes) per_track = 18;
    if (atr.size() == 16 + 1040 * sector_bytes) per_track = 26;
    if (per_track == 0) throw std::invalid_argument("not a 720 or 1040 sector ATR image");
    std::vector<AtxTrack> tracks;
    for (std::size_t t = 0; t < 40; ++t) {
        AtxTrack track{static_cast<int>(t), {}};
        std::vector<std::size_t> order;
        for (std::size_t s = 1; s <= per_track; s += 2) order.push_back(s);
        for (std::size_t s = 2; s <= per_track; s += 2) order.push_back(s);
        for (std::size_t s : order) {
            const std::size_t at = 16 + (t * per_track + s - 1) * sector_bytes;
            track.sectors.push_back({static_cast<int>(s), 0,
                                     Bytes(atr.begin() + static_cast<std::ptrdiff_t>(at),
                                           atr.begin() + static_cast<std::ptrdiff_t>(at + sector_bytes))});
        }
        tracks.push_back(track);
    }
    return tracks;
}

Bytes atx_from_atr(const Bytes& atr)
{
    return make_atx(atx_tracks_of(atr), atr.size() == 16 + 1040 * sector_bytes ? 1 : 0);
}

std::size_t atx_record_offset(const Bytes& atx, std::size_t n)
{
    std::size_t at = get32(atx, 28);
    for (std::size_t i = 0; i < n; ++i) at += get32(atx, at);
    return at;
}
