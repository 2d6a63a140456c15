// The Amstrad CPC: the standard DSK of 40 tracks of 9 sectors of 512 bytes
// behind a disk information block and a track information block each, CP/M
// files behind the reader.  In flux, IBM MFM at double density, sectors of
// 512 bytes numbered from &C1 (data format) or &41 (system format).
#include <algorithm>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/layouts/cpc.h"
#include "extract/machines/machines.h"

namespace {

bool cpc_sectors(const SectorTrack& first)
{
    const int low = lowest_good_id(first);
    return good_sectors_of_size(first, 512) && ((low & 0x3F) == 0x01) && (low == 0xC1 || low == 0x41);
}

constexpr std::uint8_t st1_data_error = 0x20, st2_data_error = 0x20;
constexpr std::uint8_t st1_missing_mark = 0x01, st2_missing_mark = 0x01;

Failure read_cpc(const FluxDisk& disk, const Recording& r, ConvertOutput& out)
{
    const DiskGeometry& g = r.geometry;
    // The sectors are numbered from the first track's lowest id.
    const int first_id = lowest_good_id(read_flux_track(disk.reading, *r.code, disk.first, 0, g.sectors));
    const std::size_t tracks = static_cast<std::size_t>(g.cylinders);
    std::vector<SectorTrack> sectors(tracks);
    std::vector<CpcTrackFormat> formats(tracks, CpcTrackFormat{0, 0, 0x4E, 0xE5});
    for (std::size_t t = 0; t < tracks; ++t) {
        SectorTrack found;
        if (const FluxDiskTrack* f = track_at(disk.tracks, static_cast<int>(t), 0))
            found = read_flux_track(disk.reading, *r.code, *f, static_cast<int>(t), g.sectors);
        // The nine sectors by number; one the track lacks is there with
        // the status of a missing address mark.
        for (int k = 0; k < g.sectors; ++k) {
            Sector s;
            auto it = std::find_if(found.sectors.begin(), found.sectors.end(), [&](const Sector& x) { return x.id == first_id + k; });
            if (it != found.sectors.end()) s = *it;
            s.id = first_id + k;
            if (it == found.sectors.end()) s.cylinder = static_cast<int>(t);
            s.data.resize(static_cast<std::size_t>(g.sector_bytes));
            if (it == found.sectors.end() || s.state == SectorState::missing || s.state == SectorState::header_error) {
                s.status[0] = st1_missing_mark;
                s.status[1] = st2_missing_mark;
            } else if (s.state == SectorState::data_error) {
                s.status[0] = st1_data_error;
                s.status[1] = st2_data_error;
            }
            sectors[t].sectors.push_back(std::move(s));
        }
    }
    if (const Failure failure = lay_out_cpc_dsk(sectors, formats, out); failure != Failure::none) return failure;
    return Failure::none;
}

const Recording recordings[] = {
    {"Amstrad CPC", &ibm_mfm_dd_code, found_good_sectors,
     {.cylinders = 40, .heads = 1, .sectors = 9, .sector_bytes = 512, .image_header_bytes = 256,
      .track_header_bytes = 256},
     10, 1, 0, cpc_sectors, read_cpc},
};

const FileSystemPath file_systems[] = {{{"CP/M", list_cpm}, FileSystemView::cpc_dsk}};
const BareImage* const images[] = {&cpc_dsk_image};

} // namespace

const MachineDescriptor cpc_machine{
    "Amstrad CPC", "Amstrad CPC disk image.\n", nullptr, images, 1, extract_cpc, file_system_set(file_systems),
    recordings, 1,
};
