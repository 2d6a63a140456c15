// Images of the sample story with known damage: see damaged_images.h.
#include "support/damaged_images.h"

#include "extract/flux/pll.h"
#include "support/apple13_writer.h"
#include "support/apple2_writer.h"
#include "support/c64_layouts.h"
#include "support/flux_writer.h"
#include "support/woz_writer.h"

using c64_test::lay_game;
using c64_test::places_of;
using c64_test::release_of;

Bytes lantern_story() { return read_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }


// The D64 image and its 683 error bytes: two of the story's sectors and
// one outside it marked with code 05.
Bytes d64_with_error_bytes()
{
    const Bytes story = lantern_story();
    Bytes image = lay_game(release_of(3, '1'), story).disk1;
    Bytes errors(683, 0x01);
    const std::vector<D64Place> places = places_of(release_of(3, '1').disk1);
    for (std::size_t k : {std::size_t{1}, std::size_t{4}}) errors[d64_offset(places[k]) / 256] = 0x05;
    errors[d64_offset({1, 0}) / 256] = 0x05;
    image.insert(image.end(), errors.begin(), errors.end());
    return image;
}

// Clears one bit of the data field of physical sector p on track t, in a
// WOZ written from unturned tracks.
void damage_woz_sector(Bytes& woz, int t, int p)
{
    const std::uint32_t bit = data_bytes_bit(p) + 40 * 8 + 2;
    const std::size_t at = woz_track_bits_offset(woz, t) + bit / 8;
    woz.at(at) = static_cast<std::uint8_t>(woz[at] & ~(0x80u >> (bit % 8)));
    woz_fix_crc(woz);
}

// A WOZ whose track 3 (the story's) has two damaged data fields, physical
// sectors 4 (the story's second) and 9 (outside it), and whose track 20
// has one (physical sector 4).
Bytes woz_with_damaged_track()
{
    const Bytes dsk = dsk_image(lantern_story(), 48, order_dos);
    Bytes woz = woz_file(dsk_tracks(dsk, false));
    damage_woz_sector(woz, 3, 4);
    damage_woz_sector(woz, 3, 9);
    damage_woz_sector(woz, 20, 4);
    return woz;
}

// A 13-sector WOZ with one bit of track 3 sector 1 (the story's second)
// turned over.
Bytes thirteen_sector_woz()
{
    std::vector<WozTrack> tracks = d13_tracks(d13_image(lantern_story(), 39, order13_logical), false);
    const std::size_t sector_bits = 40 * 9 + (3 + 8 + 3) * 8 + 6 * 9 + (3 + 411 + 3) * 8;
    const std::size_t bit = 4 * sector_bits + 40 * 9 + (3 + 8 + 3) * 8 + 6 * 9 + (3 + 100) * 8 + 3;
    tracks[3].bits[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    WozFileOptions o;
    o.boot_format = 2;
    return woz_file(tracks, o);
}

// An Apple II disk as an SCP of three turns a track, the first turn of one
// track scratched over all its length (none: -1).
std::vector<FluxTrack> apple_flux(int scratched_track)
{
    const Bytes dsk = dsk_image(lantern_story(), 48, order_dos);
    const std::vector<WozTrack> woz = dsk_tracks(dsk, false);
    std::vector<FluxTrack> flux;
    for (int t = 0; t < 35; ++t) {
        const WozTrack& w = woz[static_cast<std::size_t>(t)];
        FluxOptions o;
        o.cell_ns = cell_time::apple_gcr;
        o.seed = static_cast<std::uint32_t>(t + 1);
        if (t == scratched_track) {
            o.damage_revolution = 0;
            o.damage_from = 0;
            o.damage_to = w.bit_count;
        }
        flux.push_back(flux_of_cells(cells_of_bits(w.bits, w.bit_count), o, {t, 0, 0}));
    }
    return flux;
}

Bytes apple_scp(int scratched_track)
{
    ScpOptions so;
    so.disk_type = 0x20;
    return scp_file(apple_flux(scratched_track), so);
}

Bytes scp_with_scratched_turn() { return apple_scp(3); }

