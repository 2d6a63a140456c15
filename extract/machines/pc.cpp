// The IBM PC: its raw volume, cylinder by cylinder and head by head, of as
// many sectors a track as the disk's format; FAT files behind the reader,
// else CP/M's.  Read from a drive too ("a:").  In flux, IBM MFM at double
// density (what no other machine's sectors prove) or at high density; the
// sector count and size those of cylinder 0 head 0.
#include <algorithm>
#include <cstring>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/fat12.h"
#include "extract/layouts/pc_volume.h"
#include "extract/machines/machines.h"

namespace {

Failure read_pc(const FluxDisk& disk, const Recording& r, ConvertOutput& out)
{
    // The geometry of cylinder 0 head 0: its sectors' count and size.
    const SectorTrack zero = read_flux_track(disk.reading, *r.code, disk.first, 0, 255);
    int count = 0;
    std::uint8_t size_code = 2;
    for (const Sector& s : zero.sectors) {
        count = std::max(count, s.id);
        if (s.state == SectorState::good)
            for (std::uint8_t n = 0; n <= pc_max_sector_code; ++n)
                if (pc_sector_bytes(n) == s.data.size()) size_code = n;
    }
    std::vector<SectorTrack> read;
    PcDisk pc;
    for (const FluxDiskTrack& t : disk.tracks) {
        const TrackPlace p = t.place();
        if (p.quarter != 0 || p.cylinder < 0 || p.cylinder >= r.geometry.cylinders || p.head < 0 ||
            p.head >= r.geometry.heads)
            continue;
        read.push_back(read_flux_track(disk.reading, *r.code, t, p.cylinder, count));
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        const SectorTrack& t = read[i];
        std::vector<PcSector> list;
        for (int id = 1; id <= count; ++id) {
            PcSector s;
            s.number = static_cast<std::uint8_t>(id);
            s.size_code = size_code;
            s.state = PcSectorState::unavailable;
            for (std::size_t k = 0; k < t.sectors.size(); ++k)
                if (t.sectors[k].id == id && t.sectors[k].data.size() == pc_sector_bytes(size_code)) {
                    s.state = t.sectors[k].state == SectorState::good ? PcSectorState::good : PcSectorState::data_error;
                    s.source = static_cast<std::uint32_t>(i);
                    s.length = static_cast<std::uint32_t>(k);
                    s.encoding = 1;
                }
            list.push_back(s);
        }
        add_pc_track(pc, t.place.cylinder, t.place.head, std::move(list));
    }
    if (const Failure failure = lay_out_pc_volume(pc, out); failure != Failure::none) return failure;
    for (const PcTrack& t : pc.tracks)
        for (const PcSector& s : t.sectors)
            if (s.encoding == 1) {
                const Sector& from = read[s.source].sectors[s.length];
                std::memcpy(out.image.data() + s.offset, from.data.data(), from.data.size());
            }
    out.made = "a raw disk image";
    return Failure::none;
}

// Any cylinder the dump holds, of either head; the sectors as the first
// track has them.
constexpr DiskGeometry pc_geometry{.cylinders = pc_max_cylinders, .heads = 2, .sectors = 0, .sector_bytes = 0};

const Recording recordings[] = {
    {"IBM PC, double density", &ibm_mfm_dd_code, found_good_sectors, pc_geometry, 13, 0x30, 0x3F, nullptr, read_pc},
    {"IBM PC, high density", &ibm_mfm_hd_code, found_good_sectors, pc_geometry, 60, 1, 0, nullptr, read_pc},
};

const FileSystemPath file_systems[] = {{{"FAT", list_fat}, FileSystemView::plain},
                                       {{"CP/M", list_cpm}, FileSystemView::plain}};
const BareImage* const images[] = {&pc_volume_image};

} // namespace

const MachineDescriptor pc_machine{
    "IBM PC", "IBM bootable disk.\n", nullptr, images, 1, extract_ibm_drive, file_system_set(file_systems),
    recordings, 2,
};
