// CP/M machines of raw disks (the Kaypro II, the Osborne 1, the DEC
// Rainbow): the story is a file of CP/M, its disk told by its size.
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"CP/M", list_cpm}, FileSystemView::plain}};
const BareImage* const images[] = {&cpm_image};

} // namespace

const MachineDescriptor cpm_machine{
    "CP/M", "CP/M disk image.\n", nullptr, images, 1, nullptr, file_system_set(file_systems), nullptr, 0,
};
