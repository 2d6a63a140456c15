// The Amstrad PCW's 720K disks: two sides of 80 tracks of 9 sectors of 512
// bytes, the raw image of both sides in turn made from a DSK or an EDSK
// (or a raw .dsk), known by the format record in its first sector;
// the story a file of CP/M in the PCW's 720K format.  The PCW's 180K disks
// have the CPC's shape and are read by the CPC's descriptor.
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"CP/M", list_pcw_720k}, FileSystemView::plain}};
const BareImage* const images[] = {&pcw_image};

} // namespace

const MachineDescriptor pcw_machine{
    "Amstrad PCW", "Amstrad PCW disk image.\n", nullptr, images, 1, nullptr, file_system_set(file_systems), nullptr, 0,
};
