// The Commodore 64 with the 1541: the D64 of 35 tracks in four zones (21,
// 19, 18 and 17 sectors of 256 bytes), CBM DOS files behind the reader.  In
// flux, 1541 GCR at each zone's rate.
#include <algorithm>

#include "extract/filesystems/cbm_dos.h"
#include "extract/layouts/c64_zones.h"
#include "extract/machines/machines.h"

namespace {

Failure read_c64(const FluxDisk& disk, const Recording& r, ConvertOutput& out)
{
    const DiskGeometry& g = r.geometry;
    // A dump of half tracks (MAME's MFI of a 1541 disk) keeps track t at
    // cylinder 2 (t - 1).
    int last = 0;
    for (const FluxDiskTrack& t : disk.tracks) last = std::max(last, t.place().cylinder);
    const int step = last > 42 ? 2 : 1;
    std::vector<SectorTrack> sectors(static_cast<std::size_t>(g.cylinders));
    for (int t = g.first_track; t < g.first_track + g.cylinders; ++t)
        if (const FluxDiskTrack* f = track_at(disk.tracks, (t - g.first_track) * step, 0))
            sectors[static_cast<std::size_t>(t - g.first_track)] =
                read_flux_track(disk.reading, *r.code, *f, t, g.sectors_in_track(t));
    lay_out_d64(sectors, flux_track_sector_warning, out);
    return Failure::none;
}

const Recording recordings[] = {
    {"Commodore 1541", &commodore_gcr_code, found_good_sectors,
     {.cylinders = 35, .heads = 1, .sectors = 0, .sector_bytes = 256, .first_track = 1,
      .sectors_in_track = c64_sectors_in_track},
     40, 0x00, 0x03, nullptr, read_c64},
};

const FileSystemPath file_systems[] = {{{"CBM DOS", list_cbm_dos}, FileSystemView::plain}};

const BareImage* const images[] = {&d64_image};

} // namespace

const MachineDescriptor c64_machine{
    "Commodore 64 (1541)", "Commodore 64/128 disk image.\n", nullptr, images, 1, extract_c64,
    file_system_set(file_systems), recordings, 1,
};
