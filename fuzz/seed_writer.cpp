// Writes the seed corpora of the fuzz targets from the test fixture writers:
//   fuzz_seed_writer DIR
// fills DIR/fuzz_pelfry, DIR/fuzz_tallique and DIR/fuzz_fluxmill with a few
// small inputs each: good disks of every machine, and a few damaged ones.
//
// Pelfry's disk images are large and mostly filler, so its seeds are written
// as patches (see fuzz_entry.h): only the bytes that the writer put there on
// purpose.  Those are told from the filler by writing each image twice with
// different filler, and keeping the bytes that agree.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <zlib.h>

#include "extract/flux/pll.h"
#include "support/adf_writer.h"
#include "support/apple_fs_writer.h"
#include "support/amigados_writer.h"
#include "support/apple13_writer.h"
#include "support/apple2_variant_writer.h"
#include "support/apple2_writer.h"
#include "support/atr_writer.h"
#include "support/atx_writer.h"
#include "support/c64_layouts.h"
#include "support/cpc_dsk_variant_writer.h"
#include "support/cpc_dsk_writer.h"
#include "support/drive_writer.h"
#include "support/cpm_order.h"
#include "support/fat12_entry.h"
#include "support/fs_images.h"
#include "support/files.h"
#include "support/flux_writer.h"
#include "support/g64_writer.h"
#include "support/imd_writer.h"
#include "support/mac_fs_writer.h"
#include "support/mfm_writer.h"
#include "support/nufx_writer.h"
#include "support/trs80_writer.h"
#include "support/story_builder.h"
#include "support/ti_rt11_writer.h"
#include "support/td0_writer.h"
#include "support/woz_writer.h"
#include "support/zip_fixtures.h"

namespace {

// The kinds of fuzz_entry.cpp's table, by number.
enum Kind : std::uint8_t {
    k_generic = 0,
    k_generic_no_dot = 1,
    k_apple_dsk = 2,
    k_apple_nib = 3,
    k_apple_dsk_nib = 4,
    k_apple_four = 5,
    k_apple_five = 6,
    k_atari_single = 7,
    k_atari_enhanced = 8,
    k_atari_two = 9,
    k_c64 = 10,
    k_c64_two = 11,
    k_cpc = 12,
    k_oric = 13,
    k_oric_mfm = 14,
    k_amiga = 15,
    k_ibm = 16,
    k_zip = 18,
    k_gzip = 19,
    k_woz = 22,
    k_atx = 24,
    k_g64 = 26,
    k_imd = 29,
    k_td0 = 30,
    k_woz_two = 31,
    k_two_zips = 32,
    k_amigados = 33,
    k_fat = 34,
    k_cbm_1541 = 35,
    k_cbm_1571 = 36,
    k_cbm_1581 = 37,
    k_msa = 38,
    // The file systems, in-process (fuzz_entry.cpp's "=" kinds).
    k_fs_dos33 = 39,
    k_fs_dos32 = 40,
    k_fs_prodos = 41,
    k_fs_hfs = 42,
    k_fs_mfs = 43,
    k_fs_cpm_cpc = 44,
    k_fs_cpm_200k = 45,
    k_fs_cpm_100k = 46,
    k_fs_cpm_400k = 47,
    k_fs_dc42 = 48,
    k_apple_d13 = 49,
    // The disks read through their file system, end to end.
    k_st = 50,
    k_st_msa = 51,
    k_mac_raw = 52,
    k_dc42 = 53,
    k_d71 = 54,
    k_d81 = 55,
    k_cpm_raw = 56,
    k_adf_files = 57,
    // Archives and streams through libarchive.
    k_7z = 58,
    k_lha = 59,
    k_tar = 60,
    k_bzip2 = 61,
    k_xz = 62,
    // The flux dumps through pelfry.
    k_mfi = 63,
    k_scp = 64,
    k_a2r = 65,
    k_hfe = 66,
    k_kryoflux = 67,
    // The TI-99/4A and the PDP-11.
    k_fs_ti = 68,
    k_fs_rt11 = 69,
    k_v9t9_sssd = 70,
    k_pc99 = 71,
    k_rx01 = 72,
    // TRS-80 Model I and III.
    k_fs_trsdos = 73,
    k_jv1 = 74,
    k_jv3 = 75,
    k_dmk = 76,
    // The CP/M disks of other shapes and FAT of any geometry.
    k_fs_cpm_8inch = 77,
    k_fs_cpm_720k = 78,
    k_fat_geometry = 79,
    // ShrinkIt.
    k_shk = 80,
    k_bxy = 81,
    k_fs_nufx = 82,
    // The Amstrad PCW's 720K disk, the Model 4's other CP/M disks, Apricot disks.
    k_pcw_edsk = 90,
    k_fs_cpm_m4_360k = 91,
    k_fs_cpm_m4_800k = 92,
    k_apricot = 93,
    // Bare images told by their content.
    k_jv1_by_directory = 94,
    k_rx01_or_cpm = 95,
    // The variants and kinds read as given that new disks reach.
    k_po_given = 20,
    k_d64_given = 25,
    k_dsk_given = 52,
    // Whole drives and CD images.
    k_mbr = 83,
    k_gpt = 84,
    k_apm = 85,
    k_rdb = 86,
    k_ahdi = 87,
    k_iso = 88,
    k_raw_cd = 89,
};

constexpr std::uint8_t patched = 0x80;

std::string out_dir;
int written = 0;

void put(const std::string& target, const std::string& name, const Bytes& bytes)
{
    std::string path = out_dir + "/" + target + "/" + name;
    write_file(path, bytes);
    std::printf("%8zu  %s\n", bytes.size(), path.c_str());
    ++written;
}

void raw_seed(const std::string& name, Kind kind, const Bytes& image)
{
    Bytes seed{kind};
    seed.insert(seed.end(), image.begin(), image.end());
    put("fuzz_pelfry", name, seed);
}

// Writes the bytes flagged in keep as patches, runs closer than a few bytes
// joined.  Where copy_from gives a source (>= 0), the bytes are first copied
// from there as one record per run, then the kept bytes of the run follow.
// Records go out by increasing offset, so a copy's source is complete when
// the copy is made.
void write_patches(const std::string& name, Kind kind, const Bytes& whole, const Bytes& keep,
                   const std::vector<std::int64_t>& copy_from = {})
{
    constexpr std::size_t join_gap = 8;
    constexpr std::size_t longest_copy = 0x7FFF;
    Bytes seed{static_cast<std::uint8_t>(kind | patched)};
    auto header = [&](std::size_t offset, std::size_t length) {
        seed.push_back(static_cast<std::uint8_t>(offset >> 16));
        seed.push_back(static_cast<std::uint8_t>(offset >> 8));
        seed.push_back(static_cast<std::uint8_t>(offset));
        seed.push_back(static_cast<std::uint8_t>(length >> 8));
        seed.push_back(static_cast<std::uint8_t>(length));
    };
    auto copied = [&](std::size_t k) { return !copy_from.empty() && copy_from[k] >= 0; };
    // Literal runs of kept bytes in [from, to).
    auto literals = [&](std::size_t from, std::size_t to) {
        std::size_t p = from;
        while (p < to) {
            if (keep[p] == 0) {
                ++p;
                continue;
            }
            std::size_t end = p + 1, last = p;
            while (end < to && end - last <= join_gap && end - p < 65535) {
                if (keep[end] != 0) last = end;
                ++end;
            }
            std::size_t length = last + 1 - p;
            header(p, length);
            seed.insert(seed.end(), whole.begin() + static_cast<std::ptrdiff_t>(p),
                        whole.begin() + static_cast<std::ptrdiff_t>(p + length));
            p += length;
        }
    };
    std::size_t p = 0;
    while (p < whole.size()) {
        std::size_t q = p;
        if (copied(p)) {
            while (q < whole.size() && q - p < longest_copy && copied(q) &&
                   copy_from[q] == copy_from[p] + static_cast<std::int64_t>(q - p))
                ++q;
            header(p, (q - p) | 0x8000);
            auto src = static_cast<std::size_t>(copy_from[p]);
            seed.push_back(static_cast<std::uint8_t>(src >> 16));
            seed.push_back(static_cast<std::uint8_t>(src >> 8));
            seed.push_back(static_cast<std::uint8_t>(src));
        } else {
            while (q < whole.size() && !copied(q)) ++q;
        }
        literals(p, q);
        p = q;
    }
    put("fuzz_pelfry", name, seed);
}

// The images of one input, written twice with different filler: the
// non-zero bytes both agree on become patches.
void patched_seed(const std::string& name, Kind kind,
                  const std::function<std::vector<Bytes>(std::uint32_t)>& images_with_filler)
{
    std::vector<Bytes> a = images_with_filler(1001);
    std::vector<Bytes> b = images_with_filler(2002);
    Bytes whole, keep;
    for (std::size_t i = 0; i < a.size(); ++i) {
        whole.insert(whole.end(), a[i].begin(), a[i].end());
        for (std::size_t k = 0; k < a[i].size(); ++k)
            keep.push_back(a[i][k] == b[i][k] && a[i][k] != 0 ? 1 : 0);
    }
    write_patches(name, kind, whole, keep);
}

// Images whose filler is fixed: every 256-byte sector that differs anywhere
// from the filler alone is kept whole.
void sector_seed(const std::string& name, Kind kind, const std::vector<Bytes>& images,
                 const std::vector<Bytes>& filler)
{
    constexpr std::size_t sector = 256;
    Bytes whole, keep;
    for (std::size_t i = 0; i < images.size(); ++i) {
        whole.insert(whole.end(), images[i].begin(), images[i].end());
        for (std::size_t at = 0; at < images[i].size(); at += sector) {
            std::size_t n = std::min(sector, images[i].size() - at);
            bool differs = !std::equal(images[i].begin() + static_cast<std::ptrdiff_t>(at),
                                       images[i].begin() + static_cast<std::ptrdiff_t>(at + n),
                                       filler[i].begin() + static_cast<std::ptrdiff_t>(at));
            keep.insert(keep.end(), n, differs ? 1 : 0);
        }
    }
    write_patches(name, kind, whole, keep);
}

Bytes story(int version, std::size_t length, bool header_length = true, std::uint32_t seed = 1)
{
    StoryOptions o;
    o.version = version;
    o.length = length;
    o.header_length = header_length;
    o.seed = seed;
    return make_story(o);
}

Bytes cut(const Bytes& b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())));
}

void pelfry_seeds()
{
    // A story alone, one behind other data, one without a length, one in a
    // file without a dot, and a damaged header.
    raw_seed("generic_story", k_generic, story(3, 2048));
    Bytes behind = pseudo_random_bytes(700, 3);
    Bytes s5 = story(5, 2048);
    behind.insert(behind.end(), s5.begin(), s5.end());
    raw_seed("generic_behind_data", k_generic, behind);
    raw_seed("generic_no_length", k_generic, story(3, 1536, false));
    raw_seed("generic_no_dot", k_generic_no_dot, story(8, 2048));
    {
        // An early story without a length whose release and serial are in
        // the table of known releases (release 15, serial 820308).
        StoryOptions o;
        o.release = 15;
        o.serial = "820308";
        o.length = 2048;
        o.header_length = false;
        raw_seed("generic_known_release", k_generic, make_story(o));
    }
    Bytes bad = story(3, 1024);
    set_word(bad, 0x1A, 0xFFFF);
    raw_seed("generic_long_length", k_generic, bad);
    raw_seed("ibm_drive", k_ibm, story(3, 2048));
    raw_seed("ibm_drive_v5", k_ibm, story(5, 4096));
    Bytes short_volume = story(3, 512);
    short_volume.push_back(0);  // not a whole number of sectors: the volume ends there
    raw_seed("ibm_drive_short", k_ibm, short_volume);

    patched_seed("apple_dsk", k_apple_dsk, [](std::uint32_t f) {
        return std::vector<Bytes>{dsk_image(story(3, 2048), 48, order_dos, f)};
    });
    patched_seed("apple_dsk_version_e", k_apple_dsk, [](std::uint32_t f) {
        Bytes image = dsk_image(story(3, 2048), 48, order_physical, f);
        put_version_e(image);
        return std::vector<Bytes>{image};
    });
    {
        // Side 1 holds 394 sectors of the story from sector 48, side 2 the
        // rest.  Side 1's story is zeros (after a header whose checksum
        // covers them), so that only its header needs a patch; side 2's
        // nibble image is given as its first track, and each track after
        // it as a copy of the one before with the bytes that differ.
        Bytes s = story(5, 394 * 256 + 1024);
        std::fill(s.begin() + 64, s.begin() + 394 * 256, 0);
        fix_checksum(s);
        Bytes one = dsk_image(cut(s, 0, 394 * 256), 48, order_dos, 1001);
        Bytes one_filler = dsk_image({}, 48, order_dos, 1001);
        Bytes two = nib_image(cut(s, 394 * 256, s.size()));
        Bytes whole = one, keep;
        std::vector<std::int64_t> copy_from(one.size(), -1);
        for (std::size_t k = 0; k < one.size(); ++k)
            keep.push_back(one[k] != one_filler[k] && one[k] != 0 ? 1 : 0);
        for (std::size_t k = 0; k < two.size(); ++k) {
            whole.push_back(two[k]);
            bool first_track = k < nib_track_bytes;
            keep.push_back(first_track || two[k] != two[k - nib_track_bytes] ? 1 : 0);
            copy_from.push_back(first_track ? -1
                                            : static_cast<std::int64_t>(one.size() + k - nib_track_bytes));
        }
        // Side 1's zero story bytes must be zeros, not filler.
        for (std::size_t k = 0; k < one.size(); ++k)
            if (keep[k] == 0) whole[k] = 0;
        write_patches("apple_dsk_nib", k_apple_dsk_nib, whole, keep, copy_from);
    }
    for (int sides : {4, 5}) {
        // The writer's filler of side s is pseudo_random_bytes(..., 500 + s).
        MultiSideOptions o;
        o.sides = sides;
        std::vector<Bytes> filler;
        for (int k = 0; k < sides; ++k)
            filler.push_back(pseudo_random_bytes(apple_dsk_size, 500 + static_cast<std::uint32_t>(k)));
        sector_seed("apple_multi_" + std::to_string(sides), sides == 4 ? k_apple_four : k_apple_five,
                    write_multi_side_game(story(5, 6144), o).images, filler);
    }
    patched_seed("atari_single", k_atari_single, [](std::uint32_t) {
        Bytes disk = make_atr(720);
        put_atr_sectors(disk, 64, story(3, 2048));
        return std::vector<Bytes>{disk};
    });
    patched_seed("atari_enhanced", k_atari_enhanced, [](std::uint32_t) {
        Bytes disk = make_atr(1040);
        put_atr_sectors(disk, 201, story(3, 2048, false));
        return std::vector<Bytes>{disk};
    });
    patched_seed("atari_two", k_atari_two, [](std::uint32_t) {
        // Disk 1 up to the block that reaches high memory, disk 2 the rest.
        Bytes s = story(3, 4096);
        s[1] |= 0x04;  // the flag of a two-disk game; outside the checksum
        std::size_t high = get_word(s, 4);
        std::size_t split = std::min(s.size(), (high + 255) / 256 * 256);
        Bytes one = make_atr(720), two = make_atr(720);
        put_atr_sectors(one, 64, cut(s, 0, split));
        put_atr_sectors(two, 1, cut(s, split, s.size()));
        return std::vector<Bytes>{one, two};
    });
    for (std::size_t dir_sector : {std::size_t{0}, std::size_t{18}}) {
        patched_seed("cpc_dir" + std::to_string(dir_sector), k_cpc, [dir_sector](std::uint32_t f) {
            CpmDisk disk = make_cpm_disk(dir_sector);
            // New filler around the directory's two blocks (2048 bytes).
            Bytes filler = pseudo_random_bytes(disk.raw.size(), f);
            for (std::size_t i = 0; i < filler.size(); ++i)
                if (i < dir_sector * 512 || i >= dir_sector * 512 + 2048) disk.raw[i] = filler[i];
            put_cpm_file(disk, 1, 3, story(3, 3000));
            CpcDskLayout layout;
            layout.extended = dir_sector == 0;
            layout.first_id = dir_sector == 0 ? 0xC1 : 0x41;
            layout.slot_order = {0, 5, 1, 6, 2, 7, 3, 8, 4};
            return std::vector<Bytes>{make_cpc_dsk(disk.raw, layout)};
        });
    }
    patched_seed("c64_one", k_c64, [](std::uint32_t f) {
        c64_test::Game g = c64_test::lay_game(c64_test::release_of(3, 'B'), story(3, 3072), nullptr, f);
        return std::vector<Bytes>{g.disk1};
    });
    for (char letter : {'1', 'C', 'G'}) {
        patched_seed(std::string("c64_one_") + letter, k_c64, [letter](std::uint32_t f) {
            c64_test::Game g =
                c64_test::lay_game(c64_test::release_of(3, letter), story(3, 2048), nullptr, f);
            return std::vector<Bytes>{g.disk1};
        });
    }
    patched_seed("c64_two_v4", k_c64_two, [](std::uint32_t f) {
        c64_test::Game g = c64_test::lay_game(c64_test::release_of(4, 'L'), story(4, 4096), nullptr, f);
        return std::vector<Bytes>{g.disk1, g.disk2};
    });
    patched_seed("c64_two", k_c64_two, [](std::uint32_t f) {
        c64_test::Game g = c64_test::lay_game(c64_test::release_of(5, 'C'), story(5, 4096), nullptr, f);
        return std::vector<Bytes>{g.disk1, g.disk2};
    });
    patched_seed("oric", k_oric, [](std::uint32_t f) {
        return std::vector<Bytes>{oric_sector_image(story(3, 3072), f)};
    });
    raw_seed("oric_mfm", k_oric_mfm, mfm_header(oric_sides, oric_tracks));
    patched_seed("amiga", k_amiga, [](std::uint32_t) {
        return std::vector<Bytes>{make_adf({{"Story.Data", story(3, 3000)}})};
    });
    patched_seed("amiga_known_block", k_amiga, [](std::uint32_t) {
        return std::vector<Bytes>{make_adf({{"Readme", Bytes(600, 'r')}, {"story", story(3, 2000), 500}})};
    });
}

// The machines' own image variants, each a file as given (kinds 20 to 28 of
// fuzz_entry.cpp's table): its size is that of the furthest patch, so the
// image's last byte is always kept.
void variant_seed(const std::string& name, std::uint8_t kind,
                  const std::function<Bytes(std::uint32_t)>& image_with_filler)
{
    const Bytes a = image_with_filler(1001);
    const Bytes b = image_with_filler(2002);
    Bytes keep;
    for (std::size_t k = 0; k < a.size(); ++k) keep.push_back(a[k] == b[k] && a[k] != 0 ? 1 : 0);
    if (!keep.empty()) keep.back() = 1;
    write_patches(name, static_cast<Kind>(kind), a, keep);
}

void variant_seeds()
{
    constexpr std::uint8_t k_prodos = 20, k_2mg = 21, k_xfd = 23, k_d64_variant = 25,
                           k_cpc_any = 27, k_img = 28;
    variant_seed("apple_po", k_prodos, [](std::uint32_t f) {
        return prodos_order_of(dsk_image(story(3, 2048), 48, order_dos, f));
    });
    variant_seed("apple_2mg_dos", k_2mg, [](std::uint32_t f) {
        return make_2mg(dsk_image(story(3, 2048), 48, order_dos, f));
    });
    variant_seed("apple_2mg_prodos", k_2mg, [](std::uint32_t f) {
        TwoMgOptions o;
        o.format = 1;
        o.blocks = 280;
        o.header_length = 80;
        o.comment = "side 1";
        return make_2mg(prodos_order_of(dsk_image(story(3, 2048), 48, order_dos, f)), o);
    });
    // Nibble data of one track where a whole disk's are due.
    variant_seed("apple_2mg_nib_short", k_2mg, [](std::uint32_t) {
        TwoMgOptions o;
        o.format = 2;
        return make_2mg(cut(nib_image(story(3, 2048)), 0, nib_track_bytes), o);
    });
    variant_seed("atari_xfd", k_xfd, [](std::uint32_t) {
        Bytes disk = make_atr(720);
        put_atr_sectors(disk, 64, story(3, 2048));
        return cut(disk, 16, disk.size());
    });
    variant_seed("atari_xfd_enhanced", k_xfd, [](std::uint32_t) {
        Bytes disk = make_atr(1040);
        put_atr_sectors(disk, 57, story(3, 2048));
        return cut(disk, 16, disk.size());
    });
    for (std::size_t size : {std::size_t{175531}, std::size_t{196608}, std::size_t{197376}}) {
        variant_seed("c64_d64_" + std::to_string(size), k_d64_variant, [size](std::uint32_t f) {
            c64_test::Game g = c64_test::lay_game(c64_test::release_of(3, 'B'), story(3, 3072), nullptr, f);
            Bytes image = g.disk1;
            image.resize(size == 175531 ? 174848 : 196608, 0);
            if (size != 196608) {
                image.resize(size, 0x01);
                // Story sectors marked damaged: track 5, sectors 2 and 3.
                const std::size_t errors = size == 175531 ? 174848 : 196608;
                image[errors + 4 * 21 + 2] = 0x05;
                image[errors + 4 * 21 + 3] = 0x02;
            }
            return image;
        });
    }
    // A system-format disk, filler outside the directory's two blocks.
    auto cpm_raw = [](std::uint32_t f) {
        CpmDisk disk = make_cpm_disk(18);
        const Bytes filler = pseudo_random_bytes(disk.raw.size(), f);
        for (std::size_t i = 0; i < filler.size(); ++i)
            if (i < 18 * 512 || i >= 18 * 512 + 2048) disk.raw[i] = filler[i];
        put_cpm_file(disk, 1, 3, story(3, 3000));
        return disk.raw;
    };
    variant_seed("cpc_edsk_42", k_cpc_any, [&cpm_raw](std::uint32_t f) {
        DskDisk d = cpc_disk_of(cpm_raw(f), true, 42, 1, 0x41, {0, 5, 1, 6, 2, 7, 3, 8, 4});
        d.track_list[41].formatted = false;
        for (DskSector& sector : d.track_list[40].sectors) std::fill(sector.data.begin(), sector.data.end(), 0);
        return write_dsk(d);
    });
    variant_seed("cpc_dsk_two_sides", k_cpc_any, [&cpm_raw](std::uint32_t f) {
        DskDisk d = cpc_disk_of(cpm_raw(f), false, 40, 2, 0xC1);
        for (int t = 0; t < 40; ++t)
            for (DskSector& sector : d.track_list[dsk_track_index(d, t, 1)].sectors)
                std::fill(sector.data.begin(), sector.data.end(), 0);
        return write_dsk(d);
    });
    variant_seed("ibm_img", k_img, [](std::uint32_t) {
        Bytes volume(368640, 0);
        const Bytes s = story(3, 2048);
        std::copy(s.begin(), s.end(), volume.begin() + 24576);
        return volume;
    });
}

FixtureMember member(const std::string& name, const Bytes& data, std::uint16_t method)
{
    return fixture_member(name, data, method);
}

void tallique_seeds()
{
    put("fuzz_tallique", "story_v3", story(3, 2048));
    put("fuzz_tallique", "story_v5_no_length", story(5, 2048, false));
    Bytes bad = story(8, 1024);
    set_word(bad, 0x1C, 0x1234);
    put("fuzz_tallique", "story_v8_bad_checksum", bad);
    put("fuzz_tallique", "short", Bytes{3, 0, 0, 1});
    {
        FixtureArchive a;
        a.members.push_back(member("game.z3", story(3, 2048), 8));
        put("fuzz_tallique", "zip_deflated", build_zip(a));
    }
    {
        FixtureArchive a;
        a.members.push_back(member("readme.txt", Bytes(300, 'x'), 12));
        a.members.push_back(member("game.z5", story(5, 1024), 0));
        a.comment = "an archive comment";
        put("fuzz_tallique", "zip_stored_after_unsupported", build_zip(a));
    }
    {
        FixtureArchive a;
        a.members.push_back(member("dir/", {}, 0));
        a.members.push_back(member("dir/game.dat", story(3, 1500), 8));
        a.prefix = Bytes(100, 0x90);
        put("fuzz_tallique", "zip_folder_and_prefix", build_zip(a));
    }
    {
        FixtureArchive a;
        a.members.push_back(member("huge.z3", story(3, 1024), 8));
        a.members.back().uncompressed_size = 0xFFFFFFF0u;
        put("fuzz_tallique", "zip_claims_4gib", build_zip(a));
    }
}

// The catalogue's own paths: a serial that allows a brand, with one in the
// story, and a known Infocom release.
void tallique_catalogue_seeds()
{
    StoryOptions o;
    o.version = 3;
    o.length = 2048;
    o.serial = "123456";
    Bytes branded = make_story(o);
    const std::string brand = "UUID://0BF8C2D4-1111-4222-8333-944455556666//";
    std::copy(brand.begin(), brand.end(), branded.begin() + 1000);
    fix_checksum(branded);
    put("fuzz_tallique", "story_brand", branded);
    o.release = 88;
    o.serial = "840726";
    put("fuzz_tallique", "story_known_release", make_story(o));
    // Names: every control byte, and the edges of UTF-8 (overlong forms,
    // surrogates, beyond U+10FFFF, cut short, U+FFFE), each cut at a NUL.
    Bytes controls;
    for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<std::uint8_t>(c));
    controls.push_back(0x7F);
    put("fuzz_tallique", "names_control_bytes", controls);
    const std::string edges = std::string("\xc3\xa9\0\xc0\x80\0\xed\xa0\x80\0\xf4\x90\x80\x80\0", 15) +
                              "\xe2\x82\xef\xbf\xbe&<>\"'\\";
    put("fuzz_tallique", "names_utf8_edges", Bytes(edges.begin(), edges.end()));
    // A zip of two stories and a disk image: a row per story, and the
    // image recognised by its name, size and first bytes.
    FixtureArchive a;
    a.members.push_back(member("one\x1b.z3", story(3, 1024), 8));
    a.members.push_back(member("two.z5", story(5, 1024), 0));
    a.members.push_back(member("Disk 1.d64", Bytes(174848, 0), 8));
    put("fuzz_tallique", "zip_two_stories_and_an_image", build_zip(a));
}

void fluxmill_seeds()
{
    // A short disk: two tracks of the Oric layout, and one with a damaged
    // ID field and a false mark.
    Bytes whole = oric_mfm_image(Bytes(oric_sector_image_size, 0));
    put("fuzz_fluxmill", "oric_two_tracks", cut(whole, 0, 256 + 2 * oric_track_raw));
    {
        TrackStream t;
        t.gap(40);
        t.id_field(0, 0, 1, 1);
        t.data_field(pseudo_random_bytes(256, 4));
        t.gap(30);
        t.raw({0xFE, 0x4E, 0x4E, 0x4E});
        t.id_field(0, 0, 2, 2);
        t.data_field(pseudo_random_bytes(512, 5));
        t.gap(20);
        t.id_field(0, 0, 3, 1);
        t.gap(1200);
        t.data_field(pseudo_random_bytes(256, 6), 0xF8);
        Bytes image = mfm_header(1, 1);
        image.insert(image.end(), t.bytes.begin(), t.bytes.end());
        put("fuzz_fluxmill", "odd_track", image);
    }
    put("fuzz_fluxmill", "header_only", Bytes{'M', 'F', 'M', '_', 'D', 'I', 'S', 'K', 2, 0, 0, 0, 80});
}

// G64 and ATX files as given (kinds 26 and 24), small because their tracks
// hold only the sectors that matter: a one-disk C64 game whose release
// signature (track 2) and story (track 4) are the only sectors, off the
// byte grid and with a block crossing the end of its track; Atari games at
// sector 64 of a single density disk with a phantom sector and a damaged
// one, and on an enhanced density disk.
void container_seeds_g64_atx()
{
    {
        const c64_test::Game g =
            c64_test::lay_game(c64_test::release_of(3, 'A'), story(3, 2048), nullptr, 1);
        std::vector<Bytes> entries(8);
        entries[2] = rotate_track_bits(g64_partial_track(g.disk1, 2, {11}), 3);
        entries[6] = rotate_track_bits(g64_partial_track(g.disk1, 4, {0, 1, 2, 3, 4, 5, 6, 7}), 1000);
        // Each track's area is as long as the longest track.
        const std::size_t longest = entries[6].size();
        raw_seed("g64_one", k_g64, make_g64(entries, 8, longest));
        // A bit of story sector 3 flipped (its data checksum fails), and
        // track 3 without any SYNC.
        entries[6][3 * 362 + 100] ^= 0x10;
        entries[4] = Bytes(64, 0x55);
        raw_seed("g64_damaged", k_g64, make_g64(entries, 8, longest));
    }
    {
        Bytes atr = make_atr(720);
        put_atr_sectors(atr, 64, story(3, 2048));
        const std::vector<AtxTrack> all = atx_tracks_of(atr);
        // Sectors 64 to 79: track 3 sectors 10 to 18, track 4 sectors 1 to 7.
        AtxTrack t3{3, {}}, t4{4, {}};
        for (const AtxSector& s : all[3].sectors)
            if (s.number >= 10) t3.sectors.push_back(s);
        for (const AtxSector& s : all[4].sectors)
            if (s.number <= 7) t4.sectors.push_back(s);
        raw_seed("atx_single", k_atx, make_atx({t3, t4}));
        // A phantom copy with a CRC error before the good sector 12, and
        // sector 16 without its data.
        AtxTrack p3 = t3;
        p3.sectors.insert(p3.sectors.begin(), AtxSector{12, atx_crc_error, Bytes(128, 0xA5)});
        for (AtxSector& s : p3.sectors)
            if (s.number == 16) {
                s.status = atx_missing_data;
                s.data.clear();
            }
        raw_seed("atx_phantom", k_atx, make_atx({p3, t4}));

        Bytes ed = make_atr(1040);
        put_atr_sectors(ed, 201, story(3, 1024, false));
        const std::vector<AtxTrack> ed_all = atx_tracks_of(ed);
        AtxTrack t7{7, {}};
        for (const AtxSector& s : ed_all[7].sectors)
            if (s.number >= 19) t7.sectors.push_back(s);
        raw_seed("atx_enhanced", k_atx, make_atx({t7}, 1));
    }
}

// WOZ files of a track or two each (the others absent from the track map),
// so that a seed stays a few KiB: the story on track 3, a damaged copy, a
// 13-sector track, an 18-sector side, and the two sides of a game.
void woz_seeds()
{
    auto only = [](std::vector<WozTrack> tracks, std::initializer_list<int> keep) {
        for (std::size_t t = 0; t < tracks.size(); ++t)
            if (std::find(keep.begin(), keep.end(), static_cast<int>(t)) == keep.end()) tracks[t] = WozTrack{};
        return tracks;
    };
    auto file = [](const std::vector<WozTrack>& tracks, int version) {
        WozFileOptions o;
        o.version = version;
        return woz_file(tracks, o);
    };
    const Bytes dsk = dsk_image(story(3, 2048), 48, order_dos, 3);
    const std::vector<WozTrack> track3 = only(dsk_tracks(dsk), {3});
    raw_seed("woz1_track3", k_woz, file(track3, 1));
    Bytes woz2 = file(track3, 2);
    raw_seed("woz2_track3", k_woz, woz2);
    woz2[woz_track_bits_offset(woz2, 3) + 2000] ^= 0x10;  // a data field damaged, the CRC now wrong
    raw_seed("woz2_damaged", k_woz, woz2);

    SixteenSectorOptions thirteen;
    thirteen.address_third = 0xB5;
    raw_seed("woz2_thirteen", k_woz, file(only(dsk_tracks(dsk, true, thirteen), {0}), 2));

    const Bytes side2 = nib_image(pseudo_random_bytes(2 * 18 * 256, 4));
    const Bytes eighteen = file(only(nib_tracks(side2), {0, 1}), 1);
    raw_seed("woz1_eighteen", k_woz, eighteen);

    // Two files as given: the first preceded by its length in 3 bytes.
    const Bytes side1 = file(only(dsk_tracks(dsk_image(story(5, 2048), 64, order_dos, 5)), {4}), 2);
    Bytes two = {static_cast<std::uint8_t>(side1.size() >> 16), static_cast<std::uint8_t>(side1.size() >> 8),
                 static_cast<std::uint8_t>(side1.size())};
    two.insert(two.end(), side1.begin(), side1.end());
    two.insert(two.end(), eighteen.begin(), eighteen.end());
    raw_seed("woz_two_sides", k_woz_two, two);
}

// Zipped and gzipped images: small images, so that the wrapper's own
// structure is most of the seed.
void wrapper_seeds()
{
    const Bytes s = story(3, 2048);
    Bytes behind(700, 0x55);
    behind.insert(behind.end(), s.begin(), s.end());
    FixtureArchive one;
    one.members = {fixture_member("readme.txt", Bytes(40, 'r'), 0), fixture_member("game.dat", behind, 8),
                   fixture_member("Disk 2.dat", s, 0)};
    raw_seed("zip_generic_members", k_zip, build_zip(one));

    FixtureArchive two;
    two.members = {fixture_member("Side 10.nib", Bytes(300, 0xFF), 8), fixture_member("Side 2.dsk", s, 8)};
    Bytes pair = build_zip(two);
    Bytes first = build_zip(one);
    Bytes both{static_cast<std::uint8_t>(first.size() >> 16), static_cast<std::uint8_t>(first.size() >> 8),
               static_cast<std::uint8_t>(first.size())};
    both.insert(both.end(), first.begin(), first.end());
    both.insert(both.end(), pair.begin(), pair.end());
    raw_seed("zip_two_archives", k_two_zips, both);

    // A gzip stream: the 10-byte header, raw deflate data, CRC-32 and length.
    Bytes gz{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    Bytes deflated = deflate_raw(behind);
    gz.insert(gz.end(), deflated.begin(), deflated.end());
    const auto crc = static_cast<std::uint32_t>(::crc32(0, behind.data(), static_cast<unsigned>(behind.size())));
    const std::uint32_t n = static_cast<std::uint32_t>(behind.size());
    for (std::uint32_t v : {crc, n})
        for (int k = 0; k < 4; ++k) gz.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    raw_seed("gzip_story", k_gzip, gz);
}

// A ustar archive as POSIX lays it out: a 512-byte header per member (name,
// octal mode and size, checksum with its own field as spaces, type '0',
// "ustar" "00"), the data padded to 512, two zero blocks at the end.
Bytes tar_of(const std::vector<std::pair<std::string, Bytes>>& members)
{
    Bytes out;
    for (const auto& [name, data] : members) {
        char h[512] = {};
        std::snprintf(h, 100, "%s", name.c_str());
        std::snprintf(h + 100, 8, "%07o", 0644);
        std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(data.size()));
        h[156] = '0';
        std::snprintf(h + 257, 6, "ustar");
        h[263] = '0';
        h[264] = '0';
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (char c : h) sum += static_cast<std::uint8_t>(c);
        std::snprintf(h + 148, 8, "%06o", sum);
        out.insert(out.end(), h, h + 512);
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    out.resize(out.size() + 1024, 0);
    return out;
}

// The archives libarchive reads, made by the real tools (7z, jlha, bzip2,
// xz) in a scratch folder; a tool that is missing leaves its seed out.
void archive_seeds()
{
    const Bytes s = story(3, 2048);
    Bytes behind(700, 0x55);
    behind.insert(behind.end(), s.begin(), s.end());
    const Bytes tar = tar_of({{"readme.txt", Bytes(40, 'r')}, {"../game.dat", behind}, {"/Disk 2.dat", s}});
    raw_seed("tar_generic_members", k_tar, tar);

    const std::string dir = out_dir + "/.archive_seeds";
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return;
    write_file(dir + "/game.dat", behind);
    write_file(dir + "/Disk 2.dat", s);
    write_file(dir + "/game.tar", tar);
    struct Made {
        const char* name;
        Kind kind;
        const char* command;
        const char* file;
    };
    const Made made[] = {
        {"7z_generic_members", k_7z, "7z a -bd -bso0 g.7z game.dat 'Disk 2.dat'", "g.7z"},
        {"lha_generic_members", k_lha, "jlha a g.lzh game.dat 'Disk 2.dat' >/dev/null", "g.lzh"},
        {"bzip2_story", k_bzip2, "bzip2 -k game.dat", "game.dat.bz2"},
        {"xz_story", k_xz, "xz -k game.dat", "game.dat.xz"},
        {"tar_xz", k_xz, "xz -k game.tar", "game.tar.xz"},
        {"tar_bzip2", k_bzip2, "bzip2 -k game.tar", "game.tar.bz2"},
        {"tar_gzip", k_gzip, "gzip -k game.tar", "game.tar.gz"},
        {"zip_in_zip", k_zip, "zip -q inner.zip game.dat && zip -q outer.zip inner.zip", "outer.zip"},
    };
    for (const Made& m : made) {
        if (std::system(("cd '" + dir + "' && " + m.command + " 2>/dev/null").c_str()) != 0) continue;
        raw_seed(m.name, m.kind, read_file(dir + "/" + m.file));
    }
    // tallique's catalogue lists these kinds by their members too.
    const Made listed[] = {
        {"archive_7z_members", k_7z, "7z a -bd -bso0 t.7z game.dat 'Disk 2.dat'", "t.7z"},
        {"archive_lha_members", k_lha, "jlha a t.lzh game.dat 'Disk 2.dat' >/dev/null", "t.lzh"},
        {"archive_tar_xz", k_xz, "cp game.tar t.tar && xz t.tar", "t.tar.xz"},
        {"archive_tar_gzip", k_gzip, "cp game.tar u.tar && gzip u.tar", "u.tar.gz"},
    };
    for (const Made& m : listed) {
        if (std::system(("cd '" + dir + "' && " + m.command + " 2>/dev/null").c_str()) != 0) continue;
        put("fuzz_tallique", m.name, read_file(dir + "/" + m.file));
    }
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) return;
}

// ImageDisk and Teledisk files of a 360K boot disk with a story at volume
// byte 24576 and filler elsewhere (one fill byte per sector in ImageDisk,
// compressed Teledisk), and small disks with every record type, flag and
// encoding.
void pc_image_seeds()
{
    const Bytes s = story(3, 2048);
    Bytes boot(pc_360k.volume_bytes(), 0xF6);
    std::copy(s.begin(), s.end(), boot.begin() + 24576);
    raw_seed("imd_boot_disk", k_imd, make_imd(imd_tracks_of(boot, pc_360k), "seed"));
    Td0Options compressed;
    compressed.advanced = true;
    raw_seed("td0_boot_disk_compressed", k_td0, make_td0(td0_tracks_of(boot, pc_360k, td0_as_teledisk), compressed));

    const PcGeometry small{2, 2, 4, 1};
    const Bytes volume = pseudo_random_bytes(small.volume_bytes(), 3);
    std::vector<ImdTrack> tracks = imd_tracks_of(volume, small, {3, 1, 4, 2});
    for (int type = 0; type <= 8; ++type) {
        ImdSector& sector = tracks[std::size_t(type / 4)].sectors[std::size_t(type % 4)];
        sector.type = type;
    }
    tracks[1].cylinder_map = tracks[2].head_map = true;
    std::swap(tracks[0], tracks[3]);
    raw_seed("imd_record_types", k_imd, make_imd(tracks, "seed"));

    std::vector<Td0Track> t = td0_tracks_of(volume, small, 0);
    for (std::size_t k = 0; k < t.size(); ++k)
        for (std::size_t n = 0; n < t[k].sectors.size(); ++n) t[k].sectors[n].encoding = int((k + n) % 3);
    t[1].sectors[1].flags = 0x02;
    t[2].sectors[0].flags = 0x20;
    t[2].sectors[0].data.clear();
    t[2].sectors[2].flags = 0x10;
    t[2].sectors[2].data.clear();
    Td0Sector bogus = t[3].sectors[0];
    bogus.number = 100;
    bogus.flags = 0x40;
    t[3].sectors.push_back(bogus);
    Td0Options plain;
    plain.comment = true;
    raw_seed("td0_flags_encodings", k_td0, make_td0(t, plain));
    plain.advanced = true;
    raw_seed("td0_flags_encodings_compressed", k_td0, make_td0(t, plain));
}

// The file system listers' disks: every sector that is not zero kept.
void fs_seed(const std::string& name, Kind kind, const Bytes& image)
{
    sector_seed(name, kind, {image}, {Bytes(image.size(), 0)});
}

// A CP/M disk of a geometry: a formatted directory (0xE5) with a file of
// three extents whose blocks are out of order, and a deleted entry.
Bytes cpm_seed_disk(std::size_t tracks, std::size_t spt, std::size_t sector, std::size_t reserved, std::size_t block,
                    std::size_t entries = 64)
{
    Bytes d(tracks * spt * sector, 0);
    const std::size_t dir = reserved * spt * sector;
    std::fill_n(d.begin() + std::ptrdiff_t(dir), entries * 32, 0xE5);
    const Bytes s = story(3, 2048);
    for (int e = 0; e < 3; ++e) {
        std::uint8_t* p = &d[dir + std::size_t(e) * 32];
        std::fill_n(p, 32, 0);
        std::copy_n("STORY   DAT", 11, p + 1);
        p[12] = std::uint8_t(e);
        p[15] = e < 2 ? 0x80 : 0x10;
        for (int b = 0; b < 4; ++b) p[16 + b] = std::uint8_t(30 - e * 4 - b);
    }
    std::copy(s.begin(), s.end(), d.begin() + std::ptrdiff_t(dir + 30 * block));
    d[dir + 3 * 32] = 0xE5;
    return d;
}

// --- file systems: the listers and the story's choice -------------------------

// The non-zero bytes of a zero-filled image as patches; a last byte of 1
// fixes the size of the kinds taken as given.
void nonzero_seed(const std::string& name, Kind kind, Bytes image)
{
    image.back() = 1;
    Bytes keep(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) keep[i] = image[i] != 0 ? 1 : 0;
    write_patches(name, kind, image, keep);
}


// A D64 whose story's fourth to sixth sectors (1/9, 1/12, 1/15 of the chain
// that takes every third sector) read as zeros, links and all: the lister
// goes on with the chain by the DOS's order of writing.
Bytes lost_links_d64(const Bytes& story)
{
    Bytes image = cbm_seed_image(story, 35);
    for (const std::size_t sector : {9, 12, 15}) std::fill_n(image.begin() + long(sector * 256), 256, 0);
    return image;
}

void filesystem_seeds()
{
    StoryOptions o;
    o.length = 6000;
    const Bytes the_story = make_story(o);
    for (int flags : {0, 1}) {
        nonzero_seed(flags == 0 ? "amigados_ofs" : "amigados_ffs", k_amigados,
                     make_amigados({{"Filler", pseudo_random_bytes(1200, 1), false},
                                    {"S/Other", Bytes(600, 7), false},
                                    {"Filler", {}, true},
                                    {"S/Story.Data", the_story, false}},
                                   {flags, false, "Seed"}));
    }
    nonzero_seed("fat_pc_720k", k_fat, fat_seed_image(the_story, false));
    nonzero_seed("fat_st_720k", k_fat, fat_seed_image(the_story, true));
    raw_seed("msa_st_720k", k_msa, msa_of(fat_seed_image(the_story, true), 9, 2));
    nonzero_seed("cbm_1541", k_cbm_1541, cbm_seed_image(the_story, 35));
    nonzero_seed("cbm_1571", k_cbm_1571, cbm_seed_image(the_story, 70));
    nonzero_seed("cbm_1581", k_cbm_1581, cbm_seed_image(the_story, 80));
    nonzero_seed("cbm_1541_lost_links", k_cbm_1541, lost_links_d64(the_story));


    const Bytes s3 = story(3, 8192);
    fs_seed("fs_dos33_scattered", k_fs_dos33, make_dos3_disk(16, {{"HELLO", 0x02, Bytes(300, 1)}, {"STORY", 0x04, s3}}, true));
    fs_seed("fs_dos32_text", k_fs_dos32, make_dos3_disk(13, {{"STORY", 0x00, s3}}, true));
    fs_seed("fs_prodos_tree_subdir", k_fs_prodos,
            make_prodos_volume(280, {{"README", Bytes(40, 'r')}, {"GAMES/NOTES", Bytes(600, 'n')}, {"BIG", Bytes(131584, 0)}}, true));
    const Bytes mfs = make_mfs_disk({{"Read Me", Bytes(700, 'r')}, {"Story", s3}}, true);
    fs_seed("fs_mfs_scattered", k_fs_mfs, mfs);
    fs_seed("fs_cpm_cpc_system", k_fs_cpm_cpc, cpm_seed_disk(40, 9, 512, 2, 1024));
    fs_seed("fs_cpm_kaypro", k_fs_cpm_200k, cpm_seed_disk(40, 10, 512, 1, 1024));
    fs_seed("fs_cpm_osborne_sd", k_fs_cpm_100k, cpm_seed_disk(40, 10, 256, 3, 2048));
    fs_seed("fs_cpm_rainbow", k_fs_cpm_400k, cpm_seed_disk(80, 10, 512, 2, 2048, 128));
    fs_seed("fs_cpm_ibm3740", k_fs_cpm_8inch, cpm_seed_disk(77, 26, 128, 2, 1024));
    fs_seed("img_cpm_ibm3740", k_rx01_or_cpm, cpm_seed_disk(77, 26, 128, 2, 1024));
    fs_seed("fs_cpm_pcw720", k_fs_cpm_720k, cpm_seed_disk(160, 9, 512, 1, 2048, 256));
    // The Model 4's two-sided 48-tpi system disk, side 0 before side 1, and
    // its 160-track data disk.
    fs_seed("fs_cpm_model4_outout", k_fs_cpm_m4_360k,
            outout_as_cylinders(cpm_seed_disk(80, 18, 256, 2, 2048, 128), 40, 18 * 256));
    fs_seed("fs_cpm_model4_160", k_fs_cpm_m4_800k, cpm_seed_disk(160, 10, 512, 0, 2048, 128));
    // DiskCopy: the whole file's size must come out, so its last byte is
    // kept too.
    const Bytes dc = make_dc42(mfs, "Stories", true);
    Bytes keep(dc.size(), 0);
    for (std::size_t i = 0; i < dc.size(); ++i) keep[i] = dc[i] != 0;
    keep.back() = 1;
    write_patches("fs_dc42_mfs", k_fs_dc42, dc, keep);
    // HFS from hfsutils, where it is installed: its volume, every sector
    // that is not zero.
    const std::string tmp = out_dir + "/hfs_tmp";
    const std::string cmd = "mkdir -p '" + tmp + "' && cd '" + tmp + "' && export HOME='" + tmp +
                            "' && head -c 819200 /dev/zero > v.img && head -c 20000 /dev/zero > f && "
                            "hformat -l Seed v.img && hmount v.img && hcopy -r f :A && hcopy -r f :B && hdel :A && "
                            "hmkdir :Games && hcopy -r f :Games:Story && hcopy -r f :C && humount >/dev/null";
    if (std::system(cmd.c_str()) == 0) fs_seed("fs_hfs_hfsutils", k_fs_hfs, read_file(tmp + "/v.img"));
    if (std::system(("rm -rf '" + tmp + "'").c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", tmp.c_str());
}

// TRS-80 disks: small ones (a few cylinders) of each family for the
// lister and the containers, the story in several extents and an extension
// entry; a JV1 of 35 tracks; an ImageDisk of a TRSDOS disk for kind 29.
void trs80_seeds()
{
    const Bytes s3 = story(3, 5000);
    const std::vector<TrsFile> files = {{"BOOT/SYS", Bytes(700, 0x31)}, {"STORY/DAT", s3}};
    struct Small {
        const char* name;
        TrsDos dos;
        TrsGeometry g;
        int dir;
    };
    const Small smalls[] = {
        {"trsdos23", TrsDos::trsdos23, {5, 1, 10, 0}, 2},
        {"ldos_dd", TrsDos::ldos, {4, 1, 18, 0}, 2},
        {"ldos_ds", TrsDos::ldos, {4, 2, 18, 0}, 1},
        {"trsdos13", TrsDos::trsdos13, {18, 1, 18, 1}, 17},
        {"newdos80", TrsDos::newdos80, {5, 1, 10, 0}, 2},
    };
    for (const Small& d : smalls) {
        TrsDiskShape disk_shape;
        disk_shape.dos = d.dos;
        disk_shape.geometry = d.g;
        disk_shape.dir_cylinder = d.dir;
        disk_shape.seed = 3;
        disk_shape.fill = 0;
        const Bytes disk = make_trs_disk(disk_shape, files);
        nonzero_seed(std::string("fs_") + d.name, k_fs_trsdos, disk);
        raw_seed(std::string("jv3_") + d.name, k_jv3, make_jv3(disk, d.g, d.dir, {{1, 0, d.g.first_id + 2, true}}));
        raw_seed(std::string("dmk_") + d.name, k_dmk, make_dmk(disk, d.g, d.dir, false, {{1, 0, d.g.first_id + 2, true}}));
        if (d.dos == TrsDos::trsdos23) {
            raw_seed("dmk_trsdos23_single_byte", k_dmk, make_dmk(disk, d.g, d.dir, true));
            raw_seed("imd_trsdos23", k_imd, make_trs_imd(disk, d.g));
        }
    }
    TrsDiskShape disk_shape;
    disk_shape.fill = 0;
    nonzero_seed("jv1_trsdos23", k_jv1, make_trs_disk(disk_shape, files));
    // DOSPLUS's first bytes: a .dsk that only its directory tells.
    Bytes dosplus = make_trs_disk(disk_shape, files);
    dosplus[0] = 0xF3;
    nonzero_seed("dsk_jv1_by_directory", k_jv1_by_directory, dosplus);
}

// The flux sources: a short track or two of each file kind, the first
// byte choosing the parser (flux_parsers in fuzz_entry.cpp).
void flux_seeds()
{
    Bytes data = pseudo_random_bytes(11 * 512, 1);
    std::vector<IbmSector> sectors = ibm_sectors(data, 0, 0, 0, 1, 2, 0);
    sectors[1].bad_data_crc = true;
    const Cells mfm = ibm_track(sectors, {false, 4, 4, 4, 0});
    const Cells fm = ibm_track(ibm_sectors(data, 0, 1, 0, 1, 2, 0), {true, 4, 4, 4, 0});
    FluxOptions o;
    o.revolutions = 2;
    std::vector<FluxTrack> tracks{flux_of_cells(mfm, o, TrackPlace{0, 0, 0}), flux_of_cells(fm, o, TrackPlace{1, 0, 0})};
    auto seed = [](const std::string& name, std::uint8_t parser, const Bytes& file) {
        Bytes b{parser};
        b.insert(b.end(), file.begin(), file.end());
        put("fuzz_flux", name, b);
    };
    seed("scp", 0, scp_file(tracks));
    seed("a2r2", 1, a2r_file(tracks, 2));
    seed("a2r3", 1, a2r_file(tracks, 3));
    seed("kryoflux", 2, kryoflux_stream(tracks[0]));
    HfeOptions v3;
    v3.version = 3;
    seed("hfe1", 3, hfe_file({{mfm, fm}}));
    seed("hfe3", 3, hfe_file({{mfm, fm}}, v3));
    seed("woz_flux", 5, woz_flux_file(tracks));
    // Version 3 with SETBITRATE and SKIPBITS of three cells (bit-reversed
    // arguments); a WOZ 2.1 of one flux track beside bit tracks.
    HfeOptions ops = v3;
    ops.opcodes = true;
    seed("hfe3_opcodes", 3, hfe_file({{mfm, fm}}, ops));
    std::vector<WozTrack> bit_tracks(2);
    bit_tracks[1] = dsk_tracks(Bytes(143360, 0), false)[1];
    seed("woz_mixed", 5, woz_mixed_file({tracks[0]}, bit_tracks, true));
    // An MFI track: transitions, a stretch without flux and its end.
    Bytes mfi = mfi_file({{1000u, 4000u, 6000u, 0x10000000u | 8000u, 0x30000000u | 4000u, 4000u}});
    seed("mfi", 4, mfi);
}

// 13-sector disks, the 5-and-3 path: .d13 images in both orders (zeros
// but for the story's sectors), a WOZ of one 13-sector track and a nibble
// image whose one track holds the story.
void thirteen_sector_seeds()
{
    const Bytes s = story(3, 2048);
    auto story_only = [&](const std::string& order, int first) {
        Bytes d13 = d13_image(s, first, order);
        Bytes zeros(d13_size, 0);
        for (int n = 0; n * 256 < static_cast<int>(s.size()); ++n) {
            const std::size_t at = d13_sector_offset(order, first + n);
            std::copy(d13.begin() + static_cast<std::ptrdiff_t>(at), d13.begin() + static_cast<std::ptrdiff_t>(at + 256),
                      zeros.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return zeros;
    };
    for (const auto& [name, order, first] : {std::tuple{"d13_logical", &order13_logical, 39},
                                            std::tuple{"d13_physical", &order13_physical, 40}}) {
        const Bytes d13 = story_only(*order, first);
        Bytes keep(d13.size());
        for (std::size_t i = 0; i < d13.size(); ++i) keep[i] = d13[i] != 0 ? 1 : 0;
        write_patches(name, k_apple_d13, d13, keep);
    }

    const Bytes d13 = story_only(order13_logical, 39);
    std::vector<WozTrack> tracks = d13_tracks(d13);
    for (std::size_t t = 0; t < tracks.size(); ++t)
        if (t != 3) tracks[t] = WozTrack{};
    WozFileOptions o;
    o.boot_format = 2;
    raw_seed("woz2_thirteen_track3", k_woz, woz_file(tracks, o));

    const Bytes nib = nib_from_d13(d13);
    Bytes keep(nib.size(), 0);
    std::fill(keep.begin() + 3 * nib_track_bytes, keep.begin() + 4 * nib_track_bytes, 1);
    write_patches("nib_thirteen_track3", k_apple_nib, nib, keep);
}

// The kinds read through their file system, and today's kinds whose story
// is a file their own reader does not find in a row (the fallback).
void file_kind_seeds()
{
    StoryOptions o;
    o.length = 6000;
    const Bytes the_story = make_story(o);
    const Bytes st = fat_seed_image(the_story, true);
    nonzero_seed("file_st_720k", k_st, st);
    raw_seed("file_msa_720k", k_st_msa, msa_of(st, 9, 2));
    const Bytes mfs = make_mfs_disk({{"Read Me", Bytes(700, 'r')}, {"Story", the_story}}, true);
    nonzero_seed("file_mac_mfs", k_mac_raw, mfs);
    nonzero_seed("file_dc42_mfs", k_dc42, make_dc42(mfs, "Stories", true));
    nonzero_seed("file_d71", k_d71, cbm_seed_image(the_story, 70));
    nonzero_seed("file_d81", k_d81, cbm_seed_image(the_story, 80));
    fs_seed("file_cpm_kaypro", k_cpm_raw, cpm_seed_disk(40, 10, 512, 1, 1024));
    // A PC 720K disk cut to 70 tracks of one side, its parameter block
    // saying so: the MS-DOS disk of a geometry of its own.
    Bytes seventy = fat_seed_image(the_story, false);
    seventy.resize(322560);
    seventy[19] = std::uint8_t(630 & 0xFF), seventy[20] = std::uint8_t(630 >> 8);
    nonzero_seed("file_fat_70_tracks", k_fat_geometry, seventy);
    // The same disk behind an Apricot label: the parameter block at 0x50.
    Bytes apricot = seventy;
    std::copy_n(seventy.begin() + 11, 13, apricot.begin() + 0x50);
    std::fill_n(apricot.begin(), 0x50, 0);
    nonzero_seed("file_apricot_315k", k_apricot, apricot);
    // A PCW 720K disk in an EDSK: its format record in the first
    // sector, a CP/M directory with the story after its reserved track.
    Bytes pcw = cpm_seed_disk(160, 9, 512, 1, 2048, 256);
    const std::uint8_t record[16] = {3, 0x81, 80, 9, 2, 1, 4, 4, 0x2A, 0x52, 0, 0, 0, 0, 0, 0};
    std::copy_n(record, 16, pcw.begin());
    // Its blocks are numbered in 16 bits (357 of them): one entry of the
    // story's 2048 bytes at block 30.
    std::uint8_t* entry = &pcw[9 * 512];
    std::fill_n(entry, 3 * 32, 0xE5);
    std::fill_n(entry, 32, 0);
    std::copy_n("STORY   DAT", 11, entry + 1);
    entry[15] = 16;
    entry[16] = 30;
    DskDisk edsk;
    edsk.tracks = 80;
    edsk.sides = 2;
    for (int t = 0; t < 160; ++t) {
        DskTrack track;
        track.track = std::uint8_t(t / 2), track.side = std::uint8_t(t % 2);
        for (int r = 1; r <= 9; ++r) {
            DskSector s;
            s.c = track.track, s.h = track.side, s.r = std::uint8_t(r);
            const auto at = pcw.begin() + std::ptrdiff_t((std::size_t(t) * 9 + std::size_t(r - 1)) * 512);
            s.data.assign(at, at + 512);
            track.sectors.push_back(s);
        }
        edsk.track_list.push_back(track);
    }
    nonzero_seed("file_pcw_720k_edsk", k_pcw_edsk, write_dsk(edsk));
    nonzero_seed("file_adf_ofs", k_adf_files,
                 make_amigados({{"Filler", pseudo_random_bytes(1200, 1), false},
                                {"Filler", {}, true},
                                {"S/Story.Data", the_story, false}},
                               {0, false, "Seed"}));
    nonzero_seed("file_d64", k_c64, cbm_seed_image(the_story, 35));
    nonzero_seed("file_d64_lost_links", k_c64, lost_links_d64(the_story));
    nonzero_seed("file_img_fat", static_cast<Kind>(28), fat_seed_image(the_story, false));
    fs_seed("file_dsk_dos33", k_apple_dsk,
            make_dos3_disk(16, {{"HELLO", 0x02, Bytes(300, 1)}, {"STORY", 0x04, story(3, 8192)}}, true));
}

// The flux dumps through pelfry: a PC track 0 of nine sectors (the story's
// header on sector 1), an Apple II track 0, each of one turn.
void pelfry_flux_seeds()
{
    Bytes data(9 * 512, 0xF6);
    const Bytes header = story(3, 2048);
    std::copy(header.begin(), header.begin() + 512, data.begin());
    const Cells pc = ibm_track(ibm_sectors(data, 0, 0, 0, 1, 9, 2), {false, 20, 22, 20, 0});
    FluxOptions o;
    o.revolutions = 1;
    const FluxTrack pc_flux = flux_of_cells(pc, o, TrackPlace{0, 0, 0});
    raw_seed("flux_scp_pc", k_scp, scp_file({pc_flux}));
    raw_seed("flux_kryoflux_pc", k_kryoflux, kryoflux_stream(pc_flux));
    raw_seed("flux_hfe3_pc", k_hfe, hfe_file({{pc, Cells{}}}, HfeOptions{3, 250, 0, 7, 1}));
    // MFI times are 200 000 000ths of a 200 ms turn: nanoseconds.
    raw_seed("flux_mfi_pc", k_mfi, mfi_file({std::vector<std::uint32_t>(pc_flux.intervals.begin(), pc_flux.intervals.end())}));
    std::vector<WozTrack> apple = dsk_tracks(Bytes(143360, 0), false);
    FluxOptions a = o;
    a.cell_ns = 4000;
    const FluxTrack apple_flux = flux_of_cells(cells_of_bits(apple[0].bits, apple[0].bit_count), a, TrackPlace{0, 0, 0});
    raw_seed("flux_a2r3_apple", k_a2r, a2r_file({apple_flux}, 3));
    raw_seed("flux_woz_apple", k_woz, woz_flux_file({apple_flux}));
    // WOZ 2.1 as the imaging tools write it: track 0 as flux, tracks 1
    // and 2 as bit streams.
    std::vector<WozTrack> apple_bits(3);
    apple_bits[1] = apple[1];
    apple_bits[2] = apple[2];
    raw_seed("flux_woz_mixed_apple", k_woz, woz_mixed_file({apple_flux}, apple_bits));
    // HFE v3 with its opcodes' arguments; a PC track written from its
    // middle, so that a sector lies over the index.
    HfeOptions ops{3, 250, 0, 7, 1};
    ops.opcodes = true;
    raw_seed("flux_hfe3_opcodes_pc", k_hfe, hfe_file({{pc, Cells{}}}, ops));
    Cells seam = pc;
    std::rotate(seam.begin(), seam.begin() + static_cast<std::ptrdiff_t>(seam.size() / 3), seam.end());
    raw_seed("flux_hfe1_seam_pc", k_hfe, hfe_file({{seam, Cells{}}}, HfeOptions{1, 250, 0, 7, 1}));

    // The other machines' first tracks, each cut to its first few sectors
    // (enough for the machine to be told from the flux, small as a seed).
    auto first_cells = [](Cells cells, std::size_t count) {
        cells.resize(std::min(cells.size(), count));
        return cells;
    };
    const Bytes amiga_data = [&] {
        Bytes d(11 * 512, 0);
        std::copy(header.begin(), header.begin() + 512, d.begin());
        return d;
    }();
    const Cells amiga = first_cells(amiga_track(0, amiga_data.data()), 30000);
    const FluxTrack amiga_flux = flux_of_cells(amiga, o, TrackPlace{0, 0, 0});
    raw_seed("flux_scp_amiga", k_scp, scp_file({amiga_flux}));
    raw_seed("flux_kryoflux_amiga", k_kryoflux, kryoflux_stream(amiga_flux));
    raw_seed("flux_hfe1_amiga", k_hfe, hfe_file({{amiga, Cells{}}}, HfeOptions{1, 250, 1, 7, 1}));
    raw_seed("flux_mfi_amiga",
             k_mfi, mfi_file({std::vector<std::uint32_t>(amiga_flux.intervals.begin(), amiga_flux.intervals.end())}));

    Bytes d64(174848, 0);
    std::copy(header.begin(), header.begin() + 256, d64.begin());
    const Bytes gcr = g64_standard_track(d64, 1);
    FluxOptions c = o;
    c.cell_ns = cell_time::c64_zone_ns(1);
    const FluxTrack c64_flux = flux_of_cells(first_cells(cells_of_bits(gcr, gcr.size() * 8), 20000), c, TrackPlace{0, 0, 0});
    raw_seed("flux_scp_c64", k_scp, scp_file({c64_flux}));
    raw_seed("flux_kryoflux_c64", k_kryoflux, kryoflux_stream(c64_flux));

    // An Atari 810 track: FM, eighteen sectors of 128 bytes.
    Bytes atari(18 * 128, 0);
    std::copy(header.begin(), header.begin() + 128, atari.begin());
    const Cells fm = first_cells(ibm_track(ibm_sectors(atari, 0, 0, 0, 1, 18, 0), {true, 16, 11, 17, 3125}), 15000);
    FluxOptions f = o;
    f.cell_ns = cell_time::fm;
    raw_seed("flux_scp_atari", k_scp, scp_file({flux_of_cells(fm, f, TrackPlace{0, 0, 0})}));
    raw_seed("flux_hfe1_atari", k_hfe, hfe_file({{fm, Cells{}}}, HfeOptions{1, 125, 2, 7, 1}));

    // A 13-sector Apple track 0 as A2R 2.
    const std::vector<WozTrack> thirteen = d13_tracks(Bytes(116480, 0), false);
    const FluxTrack thirteen_flux =
        flux_of_cells(cells_of_bits(thirteen[0].bits, thirteen[0].bit_count), a, TrackPlace{0, 0, 0});
    raw_seed("flux_a2r2_apple13", k_a2r, a2r_file({thirteen_flux}, 2));
}

// What other writers put on disks: ShrinkIt archives (LZW/1 from the
// test-side writer, LZW/2 from nulib2 where it is installed) and their
// Binary II wrapper; ProDOS files with sparse blocks on 140K and 800K
// volumes; HD and long-name AmigaDOS; D71 error bytes; a 40-track D64; a
// DOS 3.2 story file out of a row.
void edges_seeds()
{
    const Bytes s3 = story(3, 6000);
    raw_seed("shrinkit_files_lzw1", k_shk, make_nufx({{"README", Bytes(300, 'r')}, {"GAMES/STORY", s3}}));
    raw_seed("shrinkit_disk_lzw1", k_shk,
             make_nufx({{"GAMES", make_prodos_volume(280, {{"STORY", s3}}, true), true}}));
    raw_seed("binary2_shrinkit", k_bxy, make_binary2("GAME.SHK", make_nufx({{"STORY", s3}})));
    raw_seed("binary2_files", k_bxy, make_binary2("STORY", s3));
    NufxRecord old{"STORY", story(5, 12000), false, 2, false};
    raw_seed("nufx_decoder", k_fs_nufx, make_nufx({old, {"DISK", Bytes(8192, 3), true, 0}}));
    const std::string tmp = out_dir + "/nufx_tmp";
    if (std::system(("mkdir -p '" + tmp + "'").c_str()) != 0) return;
    write_file(tmp + "/STORY", s3);
    const std::string cmd = "cd '" + tmp + "' && nulib2 -a g.shk STORY >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) raw_seed("shrinkit_files_lzw2", k_shk, read_file(tmp + "/g.shk"));
    if (std::system(("rm -rf '" + tmp + "'").c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", tmp.c_str());

    // Sparse ProDOS files: a sapling on the 5.25-inch disk, a tree on 800K
    // whose second index is all holes.  Mostly zeros, so that the seeds
    // stay small.
    auto sparse = [](int version, std::size_t length) {
        Bytes s = story(version, length);
        for (std::size_t i = 64; i < s.size(); ++i) s[i] = i % 4096 == 7 ? 1 : 0;
        fix_checksum(s);
        return s;
    };
    fs_seed("fs_prodos_sparse", k_fs_prodos, make_prodos_volume(280, {{"GAMES/STORY", sparse(5, 60000)}}, true, 1, true));
    const Bytes tree = make_prodos_volume(1600, {{"BIG", sparse(8, 140000)}}, true, 1, true);
    nonzero_seed("prodos_800k_po", k_po_given, tree);
    nonzero_seed("prodos_800k_dsk", k_dsk_given, tree);

    nonzero_seed("adf_long_names", k_adf_files,
                 make_amigados({{"Filler", Bytes(700, 'f'), false}, {"Stories/The long-named story file.dat", s3, false}},
                               {6, false, "Seed"}));
    nonzero_seed("adf_hd_long_names", k_adf_files,
                 make_amigados({{"Stories/The long-named story file.dat", s3, false}}, {7, true, "Seed"}));
    Bytes d71 = cbm_seed_image(s3, 70);
    d71.resize(d71.size() + 1366, 0x01);
    d71[349696 + 5] = 0x05;
    nonzero_seed("d71_error_bytes", k_d71, d71);
    nonzero_seed("d64_40_tracks", k_d64_given, cbm_seed_image(s3, 40));
    fs_seed("d13_dos32_scattered", k_apple_d13,
            make_dos3_disk(13, {{"HELLO", 0x02, Bytes(300, 1)}, {"STORY", 0x00, s3}}, true));
}

// fuzz_collection: lists of names for the grouping and the name maker, and
// small folders for pelfry -l (each file padded to its kind's size there).
void collection_seeds()
{
    auto names = [](const std::string& text) {
        Bytes b{0};
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    put("fuzz_collection", "names_markers",
        names("g/Zork Disk 1.dsk\ng/zork DISK 2 of 3.nib\ng/Zork (3 of 3).dsk\nzork1\nzork2.d64\n"
              "t/Trinity Side A.dsk\nt/Trinity_side_b.dsk\nbz s1.dsk\nbz_S2.dsk\ngame_a\ngame-b\n"
              "x-1.po\nx_2.po\ny d3.dsk\n.dsk\n12.dsk\nDisk 1.dsk"));
    put("fuzz_collection", "names_bytes", names(std::string("a\tb Disk 1\x01.dsk\n/\xff\xfe Side A\n..\n\n:?*<> (1 of 2)", 44)));
    // pelfry -l over zork1.dsk and zork2.dsk (indexes 4 and 5), the images
    // cut after their stories; and a game disk with a blank save disk.
    auto listing = [](std::vector<std::uint8_t> picks, const std::vector<Bytes>& files) {
        Bytes b{1, static_cast<std::uint8_t>(picks.size() - 1)};
        b.insert(b.end(), picks.begin(), picks.end());
        for (const Bytes& f : files) b.insert(b.end(), f.begin(), f.end());
        return b;
    };
    auto apple_start = [](const Bytes& st) {
        Bytes image = dsk_image(st, 48, order_dos);
        image.resize(48 * 256 + 4096);
        return image;
    };
    put("fuzz_collection", "list_zork1_zork2",
        listing({4, 5}, {apple_start(story(3, 2048, true, 1)), apple_start(story(3, 2048, true, 2))}));
    put("fuzz_collection", "list_game_and_save_disk",
        listing({0, 1}, {apple_start(story(3, 2048, true, 3)), Bytes(12288 + 4096, 0)}));
    FixtureArchive two;
    two.members = {fixture_member("a.z3", story(3, 2048, true, 4), 8),
                   fixture_member("b.z3", story(3, 2048, true, 5), 8)};
    put("fuzz_collection", "list_zip_of_two", listing({10}, {build_zip(two)}));
}

} // namespace

// TI-99/4A disks with a story fragmented over clusters, their PC99 track
// dump, and RT-11 volumes with chained directory segments, in both RX
// orders.
void ti_pdp_seeds()
{
    const Bytes s3 = story(3, 7000);
    const Bytes ti = write_ti_disk(ti_sssd, {{"AFILLER", Bytes(900, 'f')}, {"STORY", s3}}, 2);
    // The sectors that differ from a blank disk of the shape are kept.
    const auto ti_seed = [](const std::string& name, Kind kind, TiDiskShape shape, const Bytes& image) {
        sector_seed(name, kind, {image}, {write_ti_disk(shape, {})});
    };
    ti_seed("ti_sssd_fragmented", k_fs_ti, ti_sssd, ti);
    ti_seed("ti_dsdd_records", k_fs_ti, ti_dsdd,
            write_ti_disk(ti_dsdd, {{"STORY", s3, TiFileType::fixed128}, {"NOTES", Bytes(300, 'n'), TiFileType::variable80}}, 3));
    ti_seed("v9t9_sssd", k_v9t9_sssd, ti_sssd, ti);
    raw_seed("pc99_fm", k_pc99, write_pc99(ti_sssd, ti));
    // An RX01 holds 2002 sectors of 128 bytes: 500 whole blocks and half
    // of one more, which RT-11 leaves out of the volume.
    Bytes rt11 = write_rt11_volume(500, {{"SWAP.SYS", Bytes(1500, 's'), 0}, {"ZORK.DAT", s3, 2}}, 4, 2, 2);
    rt11.resize(2002 * 128, 0);
    fs_seed("rt11_segments", k_fs_rt11, rt11);
    fs_seed("rx01_logical", k_rx01, rt11);
    fs_seed("img_rx01_logical", k_rx01_or_cpm, rt11);
    fs_seed("rx01_physical", k_rx01, rx_physical_order(rt11, 128));
}

// The user data of a CD as a raw image of mode 1 sectors: sync bytes, a
// header (its address left zero) whose last byte is the mode, 2048 bytes,
// and 288 bytes of error codes (zero).
Bytes raw_cd_of(const Bytes& iso)
{
    Bytes out;
    for (std::size_t at = 0; at + 2048 <= iso.size(); at += 2048) {
        const std::uint8_t sync[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1};
        out.insert(out.end(), sync, sync + 16);
        out.insert(out.end(), iso.begin() + std::ptrdiff_t(at), iso.begin() + std::ptrdiff_t(at + 2048));
        out.resize(out.size() + 288, 0);
    }
    return out;
}

// Whole drives under each partition map, each a small volume with the
// story on it (the maps' own sectors and the volume's non-zero bytes as
// patches, under the 1 MiB the generic kinds are built up to); CD images
// made by genisoimage where it is installed (plain with Rock Ridge and
// Joliet names, a Mac/PC hybrid), and the raw CD of one.
void drive_seeds()
{
    const Bytes s = story(3, 2048);
    auto place = [](Bytes& drive, const Bytes& volume, std::size_t sector) {
        std::copy(volume.begin(), volume.end(), drive.begin() + std::ptrdiff_t(sector * 512));
    };
    const Bytes fat = fat_seed_image(s, false);  // 1440 sectors
    {
        Bytes d((1503 + 32) * 512, 0);
        put_mbr(d, {{0x01, 63, 1440}, {0x05, 1503, 32}});
        put_ebr(d, 1503, {0x01, 1, 16}, {0x05, 17, 8});
        put_ebr(d, 1503 + 17, {0x06, 1, 4}, {0, 0, 0});
        place(d, fat, 63);
        nonzero_seed("drive_mbr_fat_extended", k_mbr, d);
    }
    {
        Bytes d((40 + 1440 + 8) * 512, 0);
        put_gpt(d, {{40, 40 + 1439}, {1481, 1486}});
        place(d, fat, 40);
        nonzero_seed("drive_gpt_fat", k_gpt, d);
    }
    {
        Bytes d((2 + 1440) * 512, 0);
        put_ahdi(d, {{"GEM", 2, 1440}});
        place(d, fat_seed_image(s, true), 2);
        nonzero_seed("drive_ahdi_fat", k_ahdi, d);
    }
    {
        // An RDB of 88 blocks a cylinder: the partition from cylinder 1 to
        // 20 holds the 1760 blocks of a floppy's AmigaDOS volume.
        const Bytes volume = make_amigados({{"Games/Story.Data", s, false}});
        Bytes d((88 + 1760) * 512, 0);
        put_rdb(d, 0, {{1, "DH0", 1, 88, 1, 20}});
        place(d, volume, 88);
        nonzero_seed("drive_rdb_amigados", k_rdb, d);
    }
    const std::string tmp = out_dir + "/.drive_seeds";
    const std::string setup = "mkdir -p '" + tmp + "/tree/GAMES' && cd '" + tmp + "' && export HOME='" + tmp + "' && ";
    if (std::system(("mkdir -p '" + tmp + "/tree/GAMES'").c_str()) != 0) return;
    write_file(tmp + "/tree/GAMES/Story File.dat", s);
    write_file(tmp + "/tree/readme.txt", Bytes(300, 'r'));
    // HFS in an Apple partition map, from hfsutils.
    const std::string hfs = setup + "head -c 819200 /dev/zero > v.img && hformat -l Seed v.img >/dev/null && "
                            "hmount v.img >/dev/null && hmkdir :Games && hcopy -r tree/GAMES/'Story File.dat' :Games:Story && "
                            "humount >/dev/null";
    if (std::system(hfs.c_str()) == 0) {
        Bytes d(64 * 512 + 819200, 0);
        put_apple_map(d, {{"Apple_HFS", "Games", 64, 1600}});
        place(d, read_file(tmp + "/v.img"), 64);
        nonzero_seed("drive_apm_hfs", k_apm, d);
    }
    const char* const isos[][2] = {
        {"cd_iso_rock_joliet", "genisoimage -quiet -R -J -o cd.iso tree"},
        {"cd_iso_plain", "genisoimage -quiet -o cd.iso tree"},
        {"cd_iso_hybrid_hfs", "genisoimage -quiet -hfs -o cd.iso tree"},
    };
    for (const auto& iso : isos) {
        if (std::system((setup + "rm -f cd.iso && " + iso[1] + " 2>/dev/null").c_str()) != 0) continue;
        const Bytes cd = read_file(tmp + "/cd.iso");
        nonzero_seed(iso[0], k_iso, cd);
        if (std::strcmp(iso[0], "cd_iso_rock_joliet") == 0) nonzero_seed("cd_raw_mode1", k_raw_cd, raw_cd_of(cd));
    }
    if (std::system(("rm -rf '" + tmp + "'").c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", tmp.c_str());
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer DIR\n");
        return 2;
    }
    out_dir = argv[1];
    for (const char* t : {"fuzz_pelfry", "fuzz_tallique", "fuzz_fluxmill", "fuzz_flux", "fuzz_collection"})
        if (std::system(("mkdir -p '" + out_dir + "/" + t + "'").c_str()) != 0) return 1;
    pelfry_seeds();
    trs80_seeds();
    variant_seeds();
    wrapper_seeds();
    archive_seeds();
    container_seeds_g64_atx();
    pc_image_seeds();
    woz_seeds();
    filesystem_seeds();
    thirteen_sector_seeds();
    tallique_seeds();
    tallique_catalogue_seeds();
    fluxmill_seeds();
    flux_seeds();
    file_kind_seeds();
    collection_seeds();
    pelfry_flux_seeds();
    ti_pdp_seeds();
    edges_seeds();
    drive_seeds();
    std::printf("%d seeds\n", written);
    return 0;
}
