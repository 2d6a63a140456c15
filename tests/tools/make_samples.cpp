// Writes a sample disk image of every machine pelfry knows, each holding the
// given story where that machine's game disks keep it.  `make demo` runs
// pelfry, tallique and fluxmill on them.
//
//     make_samples STORY OUT_DIR
#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "support/adf_writer.h"
#include "support/amigados_writer.h"
#include "support/apple13_writer.h"
#include "support/apple2_variant_writer.h"
#include "support/apple2_writer.h"
#include "support/atr_writer.h"
#include "support/atx_writer.h"
#include "support/cpc_dsk_writer.h"
#include "support/d64_writer.h"
#include "support/damaged_images.h"
#include "support/files.h"
#include "support/flux_writer.h"
#include "support/fs_images.h"
#include "support/g64_writer.h"
#include "support/imd_writer.h"
#include "support/inform.h"
#include "support/mfm_writer.h"
#include "support/td0_writer.h"
#include "support/ti_rt11_writer.h"
#include "support/trs80_writer.h"
#include "support/woz_writer.h"
#include "support/zip_fixtures.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_samples STORY OUT_DIR\n");
        return 2;
    }
    try {
        const Bytes story = load_story_file(argv[1]);  // without the compiler's padding
        const std::string out = argv[2];
        if (story.at(0) != 3) throw std::runtime_error("the samples hold a version 3 story");

        // Apple II: one side, DOS 3.3 sector order, from track 3 on.
        write_file(out + "/apple.dsk", dsk_image(story, 48, order_dos));
        // The same disk in ProDOS sector order, as many archives keep it.
        write_file(out + "/apple.po", prodos_order_of(dsk_image(story, 48, order_dos)));

        // Apple II, a game on two sides: side 1 as a sector image, side 2
        // (18 sectors a track) as a nibble image.  The sample story fits
        // side 1; side 2 is decoded all the same.
        write_file(out + "/side1.dsk", dsk_image(story, 48, order_dos));
        write_file(out + "/side2.nib", nib_image(Bytes(512, 0xE5)));
        // The same two sides imaged at the bit level, as WOZ 2 files.
        write_file(out + "/side1.woz", woz_from_dsk(dsk_image(story, 48, order_dos)));
        write_file(out + "/side2.woz", woz_from_nib(nib_image(Bytes(512, 0xE5))));

        // Apple II, a 13-sector disk (DOS 3.2): the story from track 3 on,
        // its sectors in physical order; the same disk as a WOZ file.
        write_file(out + "/apple13.d13", d13_image(story, 3 * 13, order13_physical));
        write_file(out + "/apple13.woz", woz_from_d13(d13_image(story, 3 * 13, order13_physical)));
        // The sample story's own disk with three data fields damaged, one
        // of them the story's: what the sector map shows.
        write_file(out + "/damaged.woz", woz_with_damaged_track());

        // Apple II, one of the games spread over four sides, in ProDOS order,
        // its pages placed by the page map on side 1.
        MultiSideOptions four;
        four.runs = 3;
        MultiSideGame zork = write_multi_side_game(story, four);
        for (std::size_t i = 0; i < zork.images.size(); ++i)
            write_file(out + "/zork0-s" + std::to_string(i + 1) + ".dsk", zork.images[i]);

        // Atari 800: one disk, the story from sector 64 on.
        Bytes atr = make_atr(720);
        put_atr_sectors(atr, 64, story);
        write_file(out + "/atari.atr", atr);
        // The same disk as a preservation image with each sector's status.
        write_file(out + "/atari.atx", atx_from_atr(atr));

        // Commodore 64: the interpreter release whose code on track 2 reads
        // "ETURN]", the story on 17 sectors of each track from track 5 on.
        D64Disk d64 = new_d64(7);
        d64_put_signature(d64, 3, {0x45, 0x54, 0x55, 0x52, 0x4E, 0x5D});
        d64_lay_story(d64, one_disk_story_places({5, true, false, 17}), story);
        const Bytes c64 = d64_finish(d64);
        write_file(out + "/c64.d64", c64);
        // The same disk as the 1541's GCR tracks, as flux copies keep it.
        write_file(out + "/c64.g64", g64_from_d64(c64));
        // And as a flux dump of three turns of each track, the cells 10 %
        // off either way and the speed drifting 3 %, as an SCP file.
        std::vector<FluxTrack> c64_flux;
        for (int t = 1; t <= 35; ++t) {
            const Bytes gcr = g64_standard_track(c64, t);
            FluxOptions turns;
            turns.cell_ns = t <= 17 ? 3250 : t <= 24 ? 3500 : t <= 30 ? 3750 : 4000;  // the 1541's zones
            turns.seed = static_cast<std::uint32_t>(t);
            c64_flux.push_back(flux_of_cells(cells_of_bits(gcr, gcr.size() * 8), turns, TrackPlace{t - 1, 0, 0}));
        }
        write_file(out + "/c64.scp", scp_file(c64_flux, {0x00, 0, 1}));

        // The same disk as archive sets ship it: zipped, beside a text file.
        FixtureArchive zip;
        zip.members = {fixture_member("Lantern (1986)(Infocom).d64", c64, 8),
                       fixture_member("readme.txt", Bytes(40, 'r'), 8)};
        write_file(out + "/lantern.zip", build_zip(zip));

        // Amstrad CPC: system format, the story as file LANTERN.DAT.
        CpmDisk cpm = make_cpm_disk(18);
        put_cpm_file(cpm, 0, 2, story, "LANTERN", "DAT");
        write_file(out + "/cpc.dsk", make_cpc_dsk(cpm.raw));

        // Amiga: an Old File System disk whose story file's first data block
        // is block 942, where Infocom's disk keeps it.
        write_file(out + "/amiga.adf",
                   make_adf({AdfFile{"Story.Data", story, ofs_block_for_offset(482328)}}));

        // IBM PC: a 360K boot disk, the story in one piece from volume byte
        // 24576 (after the boot code and the interpreter), as ImageDisk and
        // as Teledisk with advanced compression.
        Bytes volume(pc_360k.volume_bytes(), 0xF6);
        std::copy(story.begin(), story.end(), volume.begin() + 24576);
        write_file(out + "/pc.imd", make_imd(imd_tracks_of(volume, pc_360k)));
        Td0Options td0;
        td0.advanced = true;
        write_file(out + "/pc.td0", make_td0(td0_tracks_of(volume, pc_360k), td0));

        // Disks that keep the story as a file of their file system, its
        // blocks out of a row: an Atari ST disk (FAT12), a Commodore 1581
        // disk (CBM DOS) and an Amiga disk written by AmigaDOS, small files
        // removed before the story so that it takes their blocks.
        write_file(out + "/atari-st.st", fat_seed_image(story, true));
        write_file(out + "/c1581.d81", cbm_seed_image(story, 80));
        std::vector<AmigaOp> ops;
        for (int i = 0; i < 12; ++i) ops.push_back({"F" + std::to_string(i), Bytes(400, std::uint8_t('a' + i)), false});
        for (int i = 0; i < 12; i += 2) ops.push_back({"F" + std::to_string(i), {}, true});
        ops.push_back({"S/Story.Data", story, false});
        write_file(out + "/amiga-files.adf", make_amigados(ops));
        // A TRS-80 Model I disk (JV1) of TRSDOS 2.3, the story in granules
        // taken in a shuffled order, as a file after two others.
        TrsDiskShape trs;
        write_file(out + "/trs80.dsk", make_trs_disk(trs, {{"BOOT/SYS", Bytes(1500, 0x31)},
                                                           {"README/TXT", Bytes(900, 'r')},
                                                           {"LANTERN/DAT", story}}));

        // The TI-99/4A: a double-sided V9T9 disk, the story in clusters of
        // three sectors spread over the disk by another file; the PDP-11: an
        // RX01 under RT-11 in the drive's physical order (interleave and
        // skew), the story a contiguous file behind the system's.
        write_file(out + "/ti99.dsk",
                   write_ti_disk(ti_dssd, {{"AFILLER", Bytes(9000, 'f')}, {"LANTERN", story}}, 3));
        Bytes rt11 = write_rt11_volume(500, {{"SWAP.SYS", Bytes(3000, 's'), 0}, {"LANTRN.DAT", story, 0}});
        rt11.resize(2002 * 128, 0);  // the half block RT-11 leaves out of the volume
        write_file(out + "/pdp11.rx1", rx_physical_order(rt11, 128));

        // Oric: the MFM track image of the disk, for fluxmill.
        write_file(out + "/oric.mfm", oric_mfm_image(oric_sector_image(story)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
