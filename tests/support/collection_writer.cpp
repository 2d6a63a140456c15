// The mixed collection: see collection_writer.h.
#include "support/collection_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "support/adf_writer.h"
#include "support/apple2_variant_writer.h"
#include "support/apple2_writer.h"
#include "support/atr_writer.h"
#include "support/atx_writer.h"
#include "support/c64_layouts.h"
#include "support/cpc_dsk_writer.h"
#include "support/d64_writer.h"
#include "support/flux_writer.h"
#include "support/g64_writer.h"
#include "support/imd_writer.h"
#include "support/story_builder.h"
#include "support/td0_writer.h"
#include "support/woz_writer.h"
#include "support/zip_fixtures.h"

namespace {

// A gzip stream of the bytes (RFC 1952): the ten-byte header (deflate, no
// name, no time, Unix), the raw deflate data, then the CRC-32 and the length,
// both little-endian.
Bytes gzip_bytes(const Bytes& data)
{
    Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    const Bytes body = deflate_raw(data);
    out.insert(out.end(), body.begin(), body.end());
    const uLong crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
    for (uLong v : {crc, static_cast<uLong>(data.size())})
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    return out;
}

Bytes known_story(int release, const char* serial, std::uint32_t seed)
{
    StoryOptions o;
    o.release = release;
    o.serial = serial;
    o.length = 6144;
    o.seed = seed;
    return make_story(o);
}

Bytes apple(const Bytes& story) { return dsk_image(story, 48, order_dos); }

Bytes c64_disk(const Bytes& story)
{
    D64Disk d64 = new_d64(7);
    d64_put_signature(d64, 3, {0x45, 0x54, 0x55, 0x52, 0x4E, 0x5D});
    d64_lay_story(d64, one_disk_story_places({5, true, false, 17}), story);
    return d64_finish(d64);
}

Bytes atari(const Bytes& story)
{
    Bytes atr = make_atr(720);
    put_atr_sectors(atr, 64, story);
    return atr;
}

struct Writer {
    std::string folder;
    std::vector<std::string> names;
    void put(const std::string& name, const Bytes& bytes)
    {
        write_file(folder + "/" + name, bytes);
        names.push_back(name);
    }
};

} // namespace

std::vector<Bytes> two_disk_game(int release, std::uint32_t seed)
{
    StoryOptions o;
    o.version = 5;
    o.release = release;
    o.length = 60000;
    o.seed = seed;
    const c64_test::Game game = c64_test::lay_game(c64_test::release_of(5, 'C'), make_story(o));
    return {game.disk1, game.disk2};
}

std::vector<std::string> write_mixed_collection(const std::string& folder, const Bytes& story)
{
    Writer w{folder, {}};

    // A disk of every machine and wrapper, one story on them all.
    const Bytes atr = atari(story);
    const Bytes c64 = c64_disk(story);
    w.put("apple.dsk", apple(story));
    w.put("apple.po", prodos_order_of(apple(story)));
    w.put("apple.woz", woz_from_dsk(apple(story)));
    w.put("atari.atr", atr);
    w.put("c64.d64", c64);
    w.put("c64.g64", g64_from_d64(c64));
    CpmDisk cpm = make_cpm_disk(18);
    put_cpm_file(cpm, 0, 2, story, "LANTERN", "DAT");
    w.put("cpc.dsk", make_cpc_dsk(cpm.raw));
    w.put("amiga.adf", make_adf({AdfFile{"Story.Data", story, ofs_block_for_offset(482328)}}));
    Bytes volume(pc_360k.volume_bytes(), 0xF6);
    std::copy(story.begin(), story.end(), volume.begin() + 24576);
    w.put("pc.imd", make_imd(imd_tracks_of(volume, pc_360k)));
    Td0Options td0;
    td0.advanced = true;
    w.put("pc.td0", make_td0(td0_tracks_of(volume, pc_360k), td0));
    w.put("atari.atr.gz", gzip_bytes(atr));
    FixtureArchive zipped;
    zipped.members = {fixture_member("Lantern (1986)(Infocom).d64", c64, 8),
                      fixture_member("readme.txt", Bytes(40, 'r'), 8)};
    w.put("lantern.zip", build_zip(zipped));

    // Damaged: an ATX image whose second story sector failed its CRC, and a
    // story with a byte changed.
    std::vector<AtxTrack> tracks = atx_tracks_of(atr);
    for (AtxSector& s : tracks[3].sectors)
        if (s.number == 11) s.status = atx_crc_error;
    w.put("damaged.atx", make_atx(tracks));
    Bytes changed = story;
    changed[1000] ^= 0x55;
    w.put("changed.dsk", apple(changed));
    // Another story changed elsewhere, that wants the same name.
    changed = story;
    changed[1200] ^= 0x55;
    w.put("changed.atr", atari(changed));

    // Blank disks and files that are no image.
    w.put("blank.atr", make_atr(720));
    w.put("readme.txt", Bytes(100, 'x'));
    w.put("cover.png", pseudo_random_bytes(3000, 9));

    // zork1, zork2, zork3: three games whose names only look like one set.
    w.put("zork1.dsk", apple(known_story(88, "840726", 1)));
    w.put("zork2.dsk", apple(known_story(48, "840904", 2)));
    w.put("zork3.dsk", apple(known_story(17, "840727", 3)));

    // A game with its blank save disk.
    w.put("Wishbringer Disk 1.dsk", apple(known_story(69, "850920", 4)));
    w.put("Wishbringer Disk 2.dsk", Bytes(143360, 0));

    // A zip of two one-disk games.
    FixtureArchive two;
    two.members = {fixture_member("Planetfall.d64", c64_disk(known_story(37, "851003", 5)), 8),
                   fixture_member("Stationfall.d64", c64_disk(known_story(107, "870430", 6)), 8)};
    w.put("two games.zip", build_zip(two));

    // Games over two sides, named with each style of marker.
    const std::pair<const char*, const char*> styles[] = {
        {"Alpha Disk 1.d64", "Alpha Disk 2.d64"},
        {"Bravo - Disk 1 of 2.d64", "Bravo - Disk 2 of 2.d64"},
        {"Charlie Side 1.d64", "Charlie Side 2.d64"},
        {"Delta Side A.d64", "Delta Side B.d64"},
        {"Echo (1 of 2).d64", "Echo (2 of 2).d64"},
        {"foxtrot_s1.d64", "foxtrot_s2.d64"},
        {"golf d1.d64", "golf d2.d64"},
        {"hotel_1.d64", "hotel_2.d64"},
        {"india-1.d64", "india-2.d64"},
        {"juliet1.d64", "juliet2.d64"},
        {"kilo_a.d64", "kilo_b.d64"},
    };
    int release = 20;
    for (const auto& [first, second] : styles) {
        const std::vector<Bytes> disks = two_disk_game(release, static_cast<std::uint32_t>(release));
        ++release;
        w.put(first, disks[0]);
        w.put(second, disks[1]);
    }
    // Disks labelled the wrong way round: the other order gives the story.
    const std::vector<Bytes> mixed = two_disk_game(99, 99);
    w.put("Mixed Up Side 1.d64", mixed[1]);
    w.put("Mixed Up Side 2.d64", mixed[0]);
    std::sort(w.names.begin(), w.names.end());
    return w.names;
}

void write_flux_collection(const std::string& folder, const Bytes& story, int flux_dumps)
{
    write_mixed_collection(folder, story);
    for (int k = 0; k < flux_dumps; ++k) {
        const Bytes c64 = c64_disk(known_story(200 + k, "870101", static_cast<std::uint32_t>(300 + k)));
        std::vector<FluxTrack> tracks;
        for (int t = 1; t <= 35; ++t) {
            FluxOptions turns;
            turns.cell_ns = t <= 17 ? 3250 : t <= 24 ? 3500 : t <= 30 ? 3750 : 4000;  // the 1541's zones
            turns.seed = static_cast<std::uint32_t>(t + 100 * k);
            const Bytes gcr = g64_standard_track(c64, t);
            tracks.push_back(flux_of_cells(cells_of_bits(gcr, gcr.size() * 8), turns, TrackPlace{t - 1, 0, 0}));
        }
        write_file(folder + "/flux " + std::to_string(k) + ".scp", scp_file(tracks, {0x00, 0, 1}));
    }
}

void write_demo_collection(const std::string& folder, const Bytes& story)
{
    Writer w{folder, {}};
    const std::vector<Bytes> disks = two_disk_game(2, 2);
    w.put("Lantern II Side A.d64", disks[0]);
    w.put("Lantern II Side B.d64", disks[1]);
    FixtureArchive two;
    two.members = {fixture_member("Zork I.d64", c64_disk(known_story(88, "840726", 1)), 8),
                   fixture_member("Zork II.d64", c64_disk(known_story(48, "840904", 2)), 8)};
    w.put("zork.zip", build_zip(two));
    w.put("Lantern Disk 1.dsk", apple(story));
    w.put("Lantern Disk 2.dsk", Bytes(143360, 0));
}

void write_bench_collection(const std::string& folder, int sets, const std::string& manifest)
{
    std::string lines;
    for (int i = 0; i < sets; ++i) {
        // "g0001x": a name with no disk marker of its own.
        char id[16];
        std::snprintf(id, sizeof id, "g%04dx", i);
        const std::string n = folder + "/" + id;
        std::vector<std::string> images;
        auto put = [&](const std::string& path, const Bytes& bytes) {
            write_file(path, bytes);
            images.push_back(path);
        };
        if (i % 10 == 9) {
            const std::vector<Bytes> disks = two_disk_game(i, static_cast<std::uint32_t>(i));
            put(n + " Disk 1.d64", disks[0]);
            put(n + " Disk 2.d64", disks[1]);
        } else if (i % 25 == 7) {
            put(n + ".atr", make_atr(720));  // blank
        } else if (i % 25 == 13) {
            put(n + ".txt", pseudo_random_bytes(2000, static_cast<std::uint32_t>(i)));
        } else {
            StoryOptions o;
            o.release = i;
            o.length = 8192;
            o.seed = static_cast<std::uint32_t>(i);
            Bytes story = make_story(o);
            if (i % 25 == 19) story[3000] ^= 0x55;  // damaged: a bad checksum
            Bytes image;
            std::string extension;
            switch (i % 9) {
            case 0: image = apple(story); extension = ".dsk"; break;
            case 1: image = prodos_order_of(apple(story)); extension = ".po"; break;
            case 2: image = woz_from_dsk(apple(story)); extension = ".woz"; break;
            case 3: image = atari(story); extension = ".atr"; break;
            case 4: image = atx_from_atr(atari(story)); extension = ".atx"; break;
            case 5: image = c64_disk(story); extension = ".d64"; break;
            case 6: image = g64_from_d64(c64_disk(story)); extension = ".g64"; break;
            case 7: {
                CpmDisk cpm = make_cpm_disk(18);
                put_cpm_file(cpm, 0, 2, story, "GAME", "DAT");
                image = make_cpc_dsk(cpm.raw);
                extension = ".dsk";
                break;
            }
            default: {
                Bytes volume(pc_360k.volume_bytes(), 0xF6);
                std::copy(story.begin(), story.end(), volume.begin() + 24576);
                image = make_imd(imd_tracks_of(volume, pc_360k));
                extension = ".imd";
            }
            }
            if (i % 3 == 0) {
                FixtureArchive zip;
                zip.members = {fixture_member("game" + extension, image, 8)};
                put(n + ".zip", build_zip(zip));
            } else {
                put(n + extension, image);
            }
        }
        for (std::size_t k = 0; k < images.size(); ++k) lines += (k == 0 ? "" : "\t") + images[k];
        lines += "\n";
    }
    write_text(manifest, lines);
}
