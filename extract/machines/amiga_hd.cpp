// The Amiga's high-density disk: the ADF of 80 cylinders of 2 heads of 22
// sectors of 512 bytes (1802240 bytes).  The games' own layout is that of
// the double-density disk, so the story is read as a file of its AmigaDOS
// (the root block in the middle, block 1760); its images are of one type
// with the other Amiga disks.
#include "extract/filesystems/amigados.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"AmigaDOS", list_amigados}, FileSystemView::plain}};
const BareImage* const images[] = {&adf_hd_image};

} // namespace

const MachineDescriptor amiga_hd_machine{
    "Amiga, high density", "Commodore Amiga disk image.\n", &amiga_machine, images, 1, nullptr,
    file_system_set(file_systems), nullptr, 0,
};
