// The standard CPC DSK image from sector tracks.
#include "extract/layouts/cpc.h"

#include <cstdio>
#include <cstring>

namespace {

const char standard_signature[] = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
const char track_signature[] = "Track-Info\r\n";
constexpr std::uint8_t size_code_512 = 2;  // N: 128 << 2 bytes

constexpr std::uint8_t st1_damage = 0x20 | 0x04 | 0x01;  // DE, ND, MA (EN is no error)
constexpr std::uint8_t st2_damage = 0x20 | 0x01;         // DD, MD

} // namespace

Failure lay_out_cpc_dsk(const std::vector<SectorTrack>& tracks, const std::vector<CpcTrackFormat>& formats,
                        ConvertOutput& out)
{
    if (tracks.size() != cpc_tracks || formats.size() != cpc_tracks) return Failure::bad_format;
    out.image.assign(cpc_image_bytes, 0);
    std::uint8_t* image = out.image.data();
    std::memcpy(image, standard_signature, sizeof standard_signature - 1);
    std::memcpy(image + 0x22, "pelfry", 6);
    image[0x30] = static_cast<std::uint8_t>(cpc_tracks);
    image[0x31] = 1;
    image[0x32] = static_cast<std::uint8_t>(cpc_track_bytes);
    image[0x33] = static_cast<std::uint8_t>(cpc_track_bytes >> 8);
    for (std::size_t t = 0; t < cpc_tracks; ++t) {
        const std::vector<Sector>& sectors = tracks[t].sectors;
        if (sectors.size() != cpc_sectors_per_track) return Failure::bad_format;
        std::uint8_t* to = image + cpc_disk_info_bytes + t * cpc_track_bytes;
        std::memcpy(to, track_signature, sizeof track_signature - 1);
        to[0x10] = static_cast<std::uint8_t>(t);
        to[0x12] = formats[t].data_rate;
        to[0x13] = formats[t].recording_mode;
        to[0x14] = size_code_512;
        to[0x15] = static_cast<std::uint8_t>(cpc_sectors_per_track);
        to[0x16] = formats[t].gap;
        to[0x17] = formats[t].filler;
        for (std::size_t p = 0; p < cpc_sectors_per_track; ++p) {
            const Sector& s = sectors[p];
            if (s.data.size() < cpc_sector_bytes) return Failure::bad_format;
            std::uint8_t* entry = to + 0x18 + p * 8;
            entry[0] = static_cast<std::uint8_t>(s.cylinder);
            entry[1] = static_cast<std::uint8_t>(s.head);
            entry[2] = static_cast<std::uint8_t>(s.id);
            entry[3] = size_code_512;
            entry[4] = s.status[0];
            entry[5] = s.status[1];
            const std::size_t at = cpc_disk_info_bytes + t * cpc_track_bytes + cpc_track_info_bytes + p * cpc_sector_bytes;
            std::memcpy(image + at, s.data.data(), cpc_sector_bytes);
            const bool damaged = (s.status[0] & st1_damage) != 0 || (s.status[1] & st2_damage) != 0;
            if (out.keep_map) {
                MapSector m = map_sector(static_cast<int>(t), s.head, s.id, &tracks[t], &s, static_cast<std::int64_t>(at),
                                         cpc_sector_bytes);
                // The status bytes are the container's word on the sector.
                if (damaged && m.state != MapState::missing) m.state = MapState::damaged;
                if (!damaged && m.state == MapState::damaged) m.state = MapState::good;
                out.map.push_back(m);
            }
            if ((s.status[0] & st1_damage) == 0 && (s.status[1] & st2_damage) == 0) continue;
            char line[112];
            std::snprintf(line, sizeof line,
                          "Warning: track %u sector &%02X is marked damaged in the image "
                          "(FDC status %02X %02X).",
                          static_cast<unsigned>(t), static_cast<unsigned>(entry[2]),
                          static_cast<unsigned>(entry[4]), static_cast<unsigned>(entry[5]));
            out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(cpc_sector_bytes), line});
        }
    }
    out.made = "a 40-track CPC DSK image";
    out.read_as = &cpc_dsk_image;
    return Failure::none;
}

Failure lay_out_pcw_720k(const std::vector<SectorTrack>& tracks, ConvertOutput& out)
{
    if (tracks.size() != 2 * pcw_cylinders) return Failure::bad_format;
    out.image.assign(pcw_image_bytes, 0);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const std::vector<Sector>& sectors = tracks[t].sectors;
        if (sectors.size() != cpc_sectors_per_track) return Failure::bad_format;
        bool placed[cpc_sectors_per_track] = {};
        for (const Sector& s : sectors) {
            if (s.id < 1 || s.id > static_cast<int>(cpc_sectors_per_track) || placed[s.id - 1] ||
                s.data.size() < cpc_sector_bytes)
                return Failure::bad_format;
            placed[s.id - 1] = true;
            const std::size_t at = (t * cpc_sectors_per_track + static_cast<std::size_t>(s.id - 1)) * cpc_sector_bytes;
            std::memcpy(out.image.data() + at, s.data.data(), cpc_sector_bytes);
            if ((s.status[0] & st1_damage) == 0 && (s.status[1] & st2_damage) == 0) continue;
            char line[128];
            std::snprintf(line, sizeof line,
                          "Warning: cylinder %u head %u sector %d is marked damaged in the image "
                          "(FDC status %02X %02X).",
                          static_cast<unsigned>(t / 2), static_cast<unsigned>(t % 2), s.id,
                          static_cast<unsigned>(s.status[0]), static_cast<unsigned>(s.status[1]));
            out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(cpc_sector_bytes), line});
        }
    }
    out.made = "a raw PCW disk image";
    out.read_as = &pcw_image;
    return Failure::none;
}
