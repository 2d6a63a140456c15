// CP/M machines of raw disks (the Kaypro II, the Osborne 1, the DEC
// Rainbow): the story is a file of CP/M, its disk told by its size.
#include <string>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/rt11.h"
#include "extract/machines/machines.h"
#include "extract/sources/ti_rx.h"

namespace {

const FileSystemPath file_systems[] = {{{"CP/M", list_cpm}, FileSystemView::plain}};
const BareImage* const images[] = {&cpm_image};

} // namespace

const MachineDescriptor cpm_machine{
    "CP/M", "CP/M disk image.\n", nullptr, images, 1, nullptr, file_system_set(file_systems), nullptr, 0,
};

// The 8-inch disk's 256256 bytes are an RX01's too.  RT-11 keeps its home
// block at block 1 and its first directory segment at block 6, in RT-11's
// logical order (or, in a physical-order image, behind the drive's
// interleave and skew); CP/M its directory at the start of track 2, behind
// the 6-sector skew.  A disk of files in the CP/M directory and no RT-11
// volume in either order is CP/M's.
bool cpm_8inch_disk_by_content(const std::uint8_t* image, std::size_t size)
{
    if (rt11_volume(image, size)) return false;
    ConvertOutput logical;
    if (convert_rx_physical(image, size, logical) == Failure::none &&
        rt11_volume(logical.image.data(), logical.image.size()))
        return false;
    for (int i = 0; i < cpm_disk_def_count; ++i) {
        if (std::string(cpm_disk_defs[i].name) != "IBM 3740 8-inch") continue;
        std::vector<DiskFile> files;
        return list_cpm_with(image, size, cpm_disk_defs[i], files) == Failure::none && !files.empty();
    }
    return false;
}
