// The Apple II with 13-sector disks (DOS 3.2 and before): the 13-sector
// image of 35 tracks of 13 sectors in DOS 3.2's logical order, read by a
// reader of its own but of one type with the other Apple II images.  In
// flux, 5-and-3 data fields behind D5 AA B5 address fields, on a first
// track without 16-sector ones.
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/layouts/apple13.h"
#include "extract/machines/machines.h"

namespace {

Failure read_apple13(const FluxDisk& disk, const Recording& r, ConvertOutput& out)
{
    const DiskGeometry& g = r.geometry;
    std::vector<SectorTrack> sectors(static_cast<std::size_t>(g.cylinders));
    for (int t = 0; t < g.cylinders; ++t)
        if (const FluxDiskTrack* f = track_at(disk.tracks, t, 0))
            sectors[static_cast<std::size_t>(t)] = read_flux_track(disk.reading, *r.code, *f, t, g.sectors);
    lay_out_apple13(sectors, flux_apple_warning, out);
    return Failure::none;
}

const Recording recordings[] = {
    {"Apple II, 13 sectors", &apple_53_code, found_apple13_fields,
     {.cylinders = 35, .heads = 1, .sectors = 13, .sector_bytes = 256}, 31, 0x20, 0x2F, nullptr, read_apple13},
};

const FileSystemPath file_systems[] = {{{"Apple DOS 3.2", list_apple_dos32}, FileSystemView::plain}};
const BareImage* const images[] = {&apple13_image};

} // namespace

// Behind the reader, the DOS 3.2 catalogue: a story file that is not in one
// piece is read through its track/sector lists.  (A nibble image of a
// 13-sector disk is the Apple II reader's, which reads its decoded image the
// same way.)
const MachineDescriptor apple13_machine{
    "Apple II, 13 sectors", "Apple ][ 13-sector disk image.\n", &apple2_machine, images, 1, extract_apple13,
    file_system_set(file_systems), recordings, 1,
};
