// The Apple II with 16-sector disks (DOS 3.3, ProDOS): the sector image of
// 35 tracks of 16 sectors of 256 bytes in DOS order, and the nibble image
// of the two-side games' second side; DOS 3.3 and ProDOS files behind the
// reader.  In flux, 6-and-2 data fields behind D5 AA 96 address fields at
// 4 us a cell.
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/layouts/apple_order.h"
#include "extract/machines/machines.h"

namespace {

Failure read_apple16(const FluxDisk& disk, const Recording& r, ConvertOutput& out)
{
    const DiskGeometry& g = r.geometry;
    std::vector<SectorTrack> sectors(static_cast<std::size_t>(g.cylinders));
    for (int t = 0; t < g.cylinders; ++t)
        if (const FluxDiskTrack* f = track_at(disk.tracks, t, 0))
            sectors[static_cast<std::size_t>(t)] = read_flux_track(disk.reading, *r.code, *f, t, g.sectors);
    lay_out_apple_dos(sectors, flux_apple_warning, out);
    return Failure::none;
}

const Recording recordings[] = {
    {"Apple II, 16 sectors", &apple_62_code, found_apple16_fields,
     {.cylinders = 35, .heads = 1, .sectors = 16, .sector_bytes = 256}, 30, 0x20, 0x2F, nullptr, read_apple16},
};

// A .dsk is as often in ProDOS's own order as in DOS's: ProDOS is read in
// both, the DOS order first.
const FileSystemPath file_systems[] = {{{"Apple DOS 3.3", list_apple_dos33}, FileSystemView::plain},
                                       {{"ProDOS", list_prodos}, FileSystemView::prodos_from_dos},
                                       {{"ProDOS", list_prodos}, FileSystemView::plain}};

const BareImage* const images[] = {&apple_sector_image, &apple_nibble_image};

} // namespace

const MachineDescriptor apple2_machine{
    "Apple II, 16 sectors", "Apple ][ disk image.\n", nullptr, images, 2, extract_apple,
    file_system_set(file_systems), recordings, 1,
};
