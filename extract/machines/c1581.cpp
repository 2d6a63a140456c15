// The Commodore 1581: the D81, 80 tracks of 40 sectors of 256 bytes; the
// story is a file of its CBM DOS.
#include "extract/filesystems/cbm_dos.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"CBM DOS", list_cbm_dos}, FileSystemView::plain, cbm_error_damage}};
const BareImage* const images[] = {&d81_image};

} // namespace

const MachineDescriptor c1581_machine{
    "Commodore 1581", "Commodore 1581 disk image.\n", nullptr, images, 1, nullptr,
    file_system_set(file_systems), nullptr, 0,
};
