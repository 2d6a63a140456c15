// The Commodore 128 with the 1571: the D71, both sides of a 1541 disk; the
// story is a file of its CBM DOS.
#include "extract/filesystems/cbm_dos.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"CBM DOS", list_cbm_dos}, FileSystemView::plain, cbm_error_damage}};
const BareImage* const images[] = {&d71_image};

} // namespace

const MachineDescriptor c1571_machine{
    "Commodore 128 (1571)", "Commodore 128 disk image (1571).\n", nullptr, images, 1, nullptr,
    file_system_set(file_systems), nullptr, 0,
};
