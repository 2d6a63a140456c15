#include "support/mfm_writer.h"

#include <stdexcept>

std::uint16_t crc16_ccitt(const Bytes& bytes, std::uint16_t crc)
{
    for (std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void TrackStream::gap(std::size_t count, std::uint8_t filler)
{
    bytes.insert(bytes.end(), count, filler);
}

void TrackStream::raw(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

namespace {

// A field begins with 12 zero bytes and three 0xA1 sync marks; its CRC
// covers the sync marks, the address mark and the contents.
void field(TrackStream& t, const Bytes& marked)
{
    t.gap(12, 0x00);
    Bytes covered = {0xA1, 0xA1, 0xA1};
    covered.insert(covered.end(), marked.begin(), marked.end());
    std::uint16_t crc = crc16_ccitt(covered);
    covered.push_back(static_cast<std::uint8_t>(crc >> 8));
    covered.push_back(static_cast<std::uint8_t>(crc));
    t.raw(covered);
}

} // namespace

void TrackStream::id_field(std::uint8_t track, std::uint8_t side, std::uint8_t sector,
                           std::uint8_t n)
{
    field(*this, {0xFE, track, side, sector, n});
}

void TrackStream::data_field(const Bytes& data, std::uint8_t mark)
{
    Bytes marked = {mark};
    marked.insert(marked.end(), data.begin(), data.end());
    field(*this, marked);
}

Bytes mfm_header(std::uint32_t sides, std::uint32_t tracks)
{
    Bytes h(256, 0);
    const char magic[] = "MFM_DISK";
    for (int i = 0; i < 8; ++i) h[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(magic[i]);
    for (int i = 0; i < 4; ++i) {
        h[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sides >> (8 * i));
        h[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(tracks >> (8 * i));
    }
    h[16] = 1;  // geometry: all tracks of side 0, then side 1
    return h;
}

Bytes oric_mfm_image(const Bytes& sector_image)
{
    if (sector_image.size() != oric_sector_image_size)
        throw std::invalid_argument("an Oric sector image has 368640 bytes");
    Bytes image = mfm_header(oric_sides, oric_tracks);
    std::size_t next = 0;  // next sector of the sector image
    for (int side = 0; side < oric_sides; ++side) {
        for (int track = 0; track < oric_tracks; ++track) {
            TrackStream t;
            t.gap(oric_gap_track_start);
            for (int sector = 1; sector <= oric_sectors; ++sector) {
                t.id_field(static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(side),
                           static_cast<std::uint8_t>(sector), 1);
                t.gap(22);
                auto from = sector_image.begin() + static_cast<std::ptrdiff_t>(next);
                t.data_field(Bytes(from, from + 256));
                next += 256;
                t.gap(oric_gap_after_data);
            }
            t.gap(oric_gap_track_end);  // the gap up to the index hole
            if (t.bytes.size() != oric_track_raw) throw std::logic_error("track size");
            image.insert(image.end(), t.bytes.begin(), t.bytes.end());
        }
    }
    return image;
}

Bytes oric_sector_image(const Bytes& story, std::uint32_t filler_seed)
{
    Bytes image = pseudo_random_bytes(oric_sector_image_size, filler_seed);
    const std::size_t track_size = oric_sectors * 256;
    const std::size_t side_size = oric_tracks * track_size;

    // The story's sectors in the order they lie on a game disk.
    std::vector<std::size_t> places;
    for (std::size_t s = 10; s < oric_sectors; ++s) places.push_back(side_size + s * 256);
    for (std::size_t track = 1; track < oric_tracks; ++track)
        for (std::size_t side = 0; side < 2; ++side)
            for (std::size_t s = 0; s < oric_sectors; ++s)
                places.push_back(side * side_size + track * track_size + s * 256);

    for (std::size_t k = 0; k < places.size() && k * 256 < story.size(); ++k) {
        std::size_t n = std::min<std::size_t>(256, story.size() - k * 256);
        for (std::size_t i = 0; i < n; ++i) image[places[k] + i] = story[k * 256 + i];
    }
    return image;
}
