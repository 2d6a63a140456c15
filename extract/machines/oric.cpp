// The Oric: fluxmill's image of 40 tracks of 2 sides of 18 sectors of 256
// bytes, side by side.  In flux, IBM MFM at double density whose good
// sectors are all of 256 bytes.
#include "extract/layouts/oric.h"
#include "extract/machines/machines.h"

namespace {

bool oric_sectors(const SectorTrack& first) { return good_sectors_of_size(first, 256); }

Failure read_oric(const FluxDisk& disk, const Recording& r, ConvertOutput& out)
{
    const DiskGeometry& g = r.geometry;
    std::vector<SectorTrack> sectors;
    for (int h = 0; h < g.heads; ++h)
        for (int c = 0; c < g.cylinders; ++c)
            if (const FluxDiskTrack* f = track_at(disk.tracks, c, h)) {
                SectorTrack t = read_flux_track(disk.reading, *r.code, *f, c, g.sectors);
                t.place = TrackPlace{c, h, 0};
                sectors.push_back(std::move(t));
            }
    lay_out_oric_dsk(sectors, flux_place_warning, out);
    return Failure::none;
}

const Recording recordings[] = {
    {"Oric", &ibm_mfm_dd_code, found_good_sectors, {.cylinders = 40, .heads = 2, .sectors = 18, .sector_bytes = 256},
     11, 1, 0, oric_sectors, read_oric},
};

const BareImage* const images[] = {&oric_image};

} // namespace

const MachineDescriptor oric_machine{
    "Oric", "Oric disk image.\n", nullptr, images, 1, extract_oric, FileSystemSet{}, recordings, 1,
};
