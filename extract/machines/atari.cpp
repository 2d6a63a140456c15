// The Atari 800/XL/XE: the ATR, a 16-byte header and 40 tracks of 128-byte
// sectors, 18 a track as the 810 writes them in FM, 26 as the 1050 writes
// its enhanced density in MFM.
#include "extract/layouts/atari.h"
#include "extract/machines/machines.h"

namespace {

bool atari_1050_sectors(const SectorTrack& first) { return good_sectors_of_size(first, 128); }

Failure read_atari(const FluxDisk& disk, const Recording& r, ConvertOutput& out)
{
    const DiskGeometry& g = r.geometry;
    std::vector<SectorTrack> sectors(static_cast<std::size_t>(g.cylinders));
    for (int t = 0; t < g.cylinders; ++t)
        if (const FluxDiskTrack* f = track_at(disk.tracks, t, 0))
            sectors[static_cast<std::size_t>(t)] = read_flux_track(disk.reading, *r.code, *f, t, g.sectors);
    lay_out_atr(sectors, g.sectors, flux_track_sector_warning, out);
    return Failure::none;
}

const Recording recordings[] = {
    {"Atari 1050 (MFM)", &ibm_mfm_dd_code, found_good_sectors,
     {.cylinders = 40, .heads = 1, .sectors = 26, .sector_bytes = 128, .image_header_bytes = 16}, 12, 1, 0,
     atari_1050_sectors, read_atari},
    {"Atari 810 (FM)", &ibm_fm_code, found_good_sectors,
     {.cylinders = 40, .heads = 1, .sectors = 18, .sector_bytes = 128, .image_header_bytes = 16}, 50, 0x10, 0x1F,
     nullptr, read_atari},
};

const BareImage* const images[] = {&atr_image};

} // namespace

const MachineDescriptor atari_machine{
    "Atari 800/XL/XE", "Atari 800/XL/XE disk image.\n", nullptr, images, 1, extract_atari, FileSystemSet{},
    recordings, 2,
};
