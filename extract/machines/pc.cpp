// The IBM PC: its raw volume, cylinder by cylinder and head by head, of as
// many sectors a track as the disk's format; FAT files behind the reader,
// else CP/M's.  Read from a drive too ("a:").  In flux, IBM MFM at double
// density (what no other machine's sectors prove) or at high density; the
// sector count and size those of cylinder 0 head 0.
#include <algorithm>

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
    for (const FluxDiskTrack& t : disk.tracks) {
        const TrackPlace p = t.place();
        if (p.quarter != 0 || p.cylinder < 0 || p.cylinder >= r.geometry.cylinders || p.head < 0 ||
            p.head >= r.geometry.heads)
            continue;
        read.push_back(read_flux_track(disk.reading, *r.code, t, p.cylinder, count));
    }
    // Each track as the volume has it: sectors 1 to count of that size,
    // each the last copy the codec found of its number and size (good, or
    // else read with a data error), or missing.
    for (SectorTrack& t : read) {
        SectorTrack list;
        list.place = t.place;
        for (int id = 1; id <= count; ++id) {
            Sector s;
            s.id = id;
            s.size = pc_sector_bytes(size_code);
            s.state = SectorState::missing;
            Sector* found = nullptr;
            for (Sector& k : t.sectors)
                if (k.id == id && k.data.size() == s.size) found = &k;
            if (found != nullptr) {
                s.state = found->state == SectorState::good ? SectorState::good : SectorState::data_error;
                s.data = std::move(found->data);
                s.turns = found->turns;  // a map's count of its clean turns
                s.clean_turns = found->clean_turns;
            }
            list.sectors.push_back(std::move(s));
        }
        t = std::move(list);
    }
    if (const Failure failure = lay_out_pc_volume(read, nullptr, nullptr, out); failure != Failure::none) return failure;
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
