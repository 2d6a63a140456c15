// The TI-99/4A: V9T9 sector dumps and PC99 track dumps (converted to the
// sector dump); the story a file of the TI disk file system, else found in
// one piece over the sectors (a disk whose own booter keeps it).
#include "extract/filesystems/ti_disk.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"TI", list_ti_disk}, FileSystemView::plain}};
const BareImage* const images[] = {&ti99_image};

void read_ti99(Extraction& x, int count)
{
    warn_of_ti_volume_size(x, count);
    extract_through_file_system_or_search(x, count, file_system_set(file_systems));
}

} // namespace

// The file systems are the reader's own first step, so the descriptor
// lists none for the fallback after it.
const MachineDescriptor ti99_machine{
    "TI-99/4A", "TI-99/4A disk image.\n", nullptr, images, 1, read_ti99, FileSystemSet{}, nullptr, 0,
};
