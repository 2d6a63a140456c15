// The PDP-11 under RT-11: RX01 and RX02 images, in logical order or in the
// drive's physical order, and raw RL01 and RL02 disks; the story a file of
// RT-11, else found in one piece over the image (a booter's own).
#include "extract/filesystems/rt11.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"RT-11", list_rt11}, FileSystemView::plain},
                                       {{"RT-11", list_rt11}, FileSystemView::rx_physical}};
const BareImage* const images[] = {&rt11_image};

void read_pdp11(Extraction& x, int count)
{
    extract_through_file_system_or_search(x, count, file_system_set(file_systems));
}

} // namespace

// The file systems are the reader's own first step, so the descriptor
// lists none for the fallback after it.
const MachineDescriptor pdp11_machine{
    "PDP-11 RT-11", "PDP-11 RT-11 disk image.\n", nullptr, images, 1, read_pdp11, FileSystemSet{}, nullptr, 0,
};
