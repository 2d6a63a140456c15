// The Macintosh: its raw 400K or 800K disk (or unpacked from DiskCopy
// 4.2); the story is a file of its HFS, else of its MFS.
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"HFS", list_hfs}, FileSystemView::plain},
                                       {{"MFS", list_mfs}, FileSystemView::plain}};
const BareImage* const images[] = {&macintosh_image};

} // namespace

const MachineDescriptor macintosh_machine{
    "Macintosh", "Macintosh disk image.\n", nullptr, images, 1, nullptr, file_system_set(file_systems), nullptr, 0,
};
