// The Atari ST: its raw disk (.st, or unpacked from MSA), of 9 to 11
// sectors of 512 bytes a track; the story is a file of its FAT.
#include "extract/filesystems/fat12.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"FAT", list_fat}, FileSystemView::plain}};
const BareImage* const images[] = {&atari_st_image};

} // namespace

const MachineDescriptor atari_st_machine{
    "Atari ST", "Atari ST disk image.\n", nullptr, images, 1, nullptr, file_system_set(file_systems), nullptr, 0,
};
