#include "support/cpc_dsk_variant_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t info_bytes = 256;

void put_text(Bytes& b, std::size_t at, const char* text)
{
    std::memcpy(b.data() + at, text, std::strlen(text));
}

std::size_t stored_bytes(const DskDisk& d, const DskTrack& t, const DskSector& s)
{
    return d.extended ? s.data.size() : std::size_t{128} << t.size_code;
}

std::size_t track_bytes(const DskDisk& d, const DskTrack& t)
{
    if (d.extended && !t.formatted) return 0;
    std::size_t n = info_bytes;
    for (const DskSector& s : t.sectors) n += stored_bytes(d, t, s);
    return (n + 255) / 256 * 256;
}

} // namespace

Bytes write_dsk(const DskDisk& d)
{
    if (d.track_list.size() != static_cast<std::size_t>(d.tracks * d.sides))
        throw std::invalid_argument("track list does not match tracks x sides");
    std::size_t standard_size = 0;
    for (const DskTrack& t : d.track_list) standard_size = std::max(standard_size, track_bytes(d, t));

    Bytes image(info_bytes, 0);
    put_text(image, 0, d.extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n"
                                  : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n");
    put_text(image, 0x22, "variant test");
    image[0x30] = static_cast<std::uint8_t>(d.tracks);
    image[0x31] = static_cast<std::uint8_t>(d.sides);
    if (!d.extended) {
        image[0x32] = static_cast<std::uint8_t>(standard_size);
        image[0x33] = static_cast<std::uint8_t>(standard_size >> 8);
    }
    for (std::size_t i = 0; i < d.track_list.size(); ++i) {
        const DskTrack& t = d.track_list[i];
        const std::size_t size = d.extended ? track_bytes(d, t) : standard_size;
        if (d.extended) {
            if (0x34 + i >= info_bytes) throw std::invalid_argument("too many tracks for the table");
            image[0x34 + i] = static_cast<std::uint8_t>(size / 256);
        }
        if (size == 0) continue;
        const std::size_t at = image.size();
        image.resize(at + size, 0);
        put_text(image, at, "Track-Info\r\n");
        image[at + 0x10] = t.track;
        image[at + 0x11] = t.side;
        image[at + 0x14] = t.size_code;
        image[at + 0x15] = static_cast<std::uint8_t>(t.sectors.size());
        image[at + 0x16] = t.gap;
        image[at + 0x17] = t.filler;
        std::size_t data = at + info_bytes;
        for (std::size_t p = 0; p < t.sectors.size(); ++p) {
            const DskSector& s = t.sectors[p];
            std::uint8_t* e = image.data() + at + 0x18 + 8 * p;
            e[0] = s.c;
            e[1] = s.h;
            e[2] = s.r;
            e[3] = s.n;
            e[4] = s.st1;
            e[5] = s.st2;
            if (d.extended) {
                e[6] = static_cast<std::uint8_t>(s.data.size());
                e[7] = static_cast<std::uint8_t>(s.data.size() >> 8);
            }
            const std::size_t n = std::min(s.data.size(), stored_bytes(d, t, s));
            std::memcpy(image.data() + data, s.data.data(), n);
            data += stored_bytes(d, t, s);
        }
    }
    return image;
}

DskDisk cpc_disk_of(const Bytes& raw, bool extended, int tracks, int sides, std::uint8_t first_id,
                    const std::array<int, 9>& slots)
{
    if (raw.size() != 40u * 9 * 512) throw std::invalid_argument("raw CPC image has wrong size");
    DskDisk d;
    d.extended = extended;
    d.tracks = tracks;
    d.sides = sides;
    for (int t = 0; t < tracks; ++t) {
        for (int s = 0; s < sides; ++s) {
            DskTrack tr;
            tr.track = static_cast<std::uint8_t>(t);
            tr.side = static_cast<std::uint8_t>(s);
            for (int p = 0; p < 9; ++p) {
                DskSector sec;
                const int sector = slots[static_cast<std::size_t>(p)];
                sec.c = static_cast<std::uint8_t>(t);
                sec.h = static_cast<std::uint8_t>(s);
                sec.r = static_cast<std::uint8_t>(first_id + sector);
                if (s == 0 && t < 40) {
                    const std::size_t at = (static_cast<std::size_t>(t) * 9 +
                                            static_cast<std::size_t>(sector)) * 512;
                    sec.data.assign(raw.begin() + static_cast<std::ptrdiff_t>(at),
                                    raw.begin() + static_cast<std::ptrdiff_t>(at + 512));
                } else {
                    sec.data.assign(512, static_cast<std::uint8_t>(0x30 + t + 7 * s));
                }
                tr.sectors.push_back(sec);
            }
            d.track_list.push_back(tr);
        }
    }
    return d;
}
