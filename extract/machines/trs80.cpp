// The TRS-80 Model I and III: JV1 images, and JV3, DMK and ImageDisk
// images converted to that sector image; the story a file of TRSDOS 2.3 or
// 1.3, of LDOS and TRSDOS 6, or of NEWDOS/80 (TRSDOS 2.3's directory, told
// by its GAT's version byte), else found in one piece over the image in its logical order (a game its
// own booter keeps outside the file system).
#include "extract/filesystems/trsdos.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"TRSDOS", list_trsdos}, FileSystemView::plain},
                                       {{"LDOS", list_ldos}, FileSystemView::plain},
                                       {{"NEWDOS/80", list_newdos80}, FileSystemView::plain}};
const BareImage* const images[] = {&trs80_image};

void read_trs80(Extraction& x, int count)
{
    extract_through_file_system_or_search(x, count, file_system_set(file_systems));
}

} // namespace

// The file systems are the reader's own first step, so the descriptor
// lists none for the fallback after it.
const MachineDescriptor trs80_machine{
    "TRS-80 Model I/III", "TRS-80 disk image.\n", nullptr, images, 1, read_trs80, FileSystemSet{}, nullptr, 0,
};

bool trs80_disk_by_content(const std::uint8_t* image, std::size_t size)
{
    std::vector<DiskFile> files;
    return list_trs80_disk(image, size, files, nullptr) == Failure::none;
}
