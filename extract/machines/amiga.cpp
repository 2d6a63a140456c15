// The Amiga: the ADF of 80 cylinders of 2 heads of 11 sectors of 512
// bytes, AmigaDOS files behind the reader.  In flux, the Amiga's own MFM
// track format at 2 us a cell.
#include "extract/filesystems/amigados.h"
#include "extract/layouts/amiga.h"
#include "extract/machines/machines.h"

namespace {

Failure read_amiga(const FluxDisk& disk, const Recording& r, ConvertOutput& out)
{
    const DiskGeometry& g = r.geometry;
    std::vector<SectorTrack> sectors;
    for (int c = 0; c < g.cylinders; ++c)
        for (int h = 0; h < g.heads; ++h)
            if (const FluxDiskTrack* f = track_at(disk.tracks, c, h))
                sectors.push_back(read_flux_track(disk.reading, *r.code, *f, c * g.heads + h, g.sectors));
    lay_out_adf(sectors, flux_place_warning, out);
    return Failure::none;
}

const Recording recordings[] = {
    {"Amiga", &amiga_mfm_code, found_good_sectors, {.cylinders = 80, .heads = 2, .sectors = 11, .sector_bytes = 512},
     20, 0x04, 0x0F, nullptr, read_amiga},
};

const FileSystemPath file_systems[] = {{{"AmigaDOS", list_amigados}, FileSystemView::plain}};
const BareImage* const images[] = {&adf_image};

} // namespace

const MachineDescriptor amiga_machine{
    "Amiga", "Commodore Amiga disk image.\n", nullptr, images, 1, extract_amiga,
    file_system_set(file_systems), recordings, 1,
};
