// Apple II ProDOS volumes beyond the 5.25-inch disk: the 3.5-inch disk of
// 800K (1600 blocks) and hard disk volumes, 512-byte blocks in ProDOS's own
// order (a .po or .hdv, or the data of a 2MG).  No game reader knows them:
// the story is a file of the volume.
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/machines/machines.h"

namespace {

const FileSystemPath file_systems[] = {{{"ProDOS", list_prodos}, FileSystemView::plain}};
const BareImage* const images[] = {&prodos_volume_image};

} // namespace

const MachineDescriptor prodos_volume_machine{
    "Apple II, ProDOS volume", "Apple ][ ProDOS volume.\n", nullptr, images, 1, nullptr,
    file_system_set(file_systems), nullptr, 0,
};
