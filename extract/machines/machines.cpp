// The list of the machines, and reading an image as its machine.
#include "extract/machines/machines.h"

const MachineDescriptor* const machine_list[] = {
    &apple2_machine, &apple13_machine,   &c64_machine, &c1571_machine, &c1581_machine,     &amiga_machine, &cpc_machine,
    &oric_machine,   &pc_machine,        &atari_machine, &atari_st_machine, &macintosh_machine, &cpm_machine,
    &ti99_machine,   &pdp11_machine,     &trs80_machine,
    &prodos_volume_machine, &amiga_hd_machine, &pcw_machine,
};
const int machine_count = static_cast<int>(sizeof machine_list / sizeof machine_list[0]);

const MachineDescriptor* machine_reading(const BareImage* image)
{
    for (const MachineDescriptor* m : machine_list)
        for (int k = 0; k < m->image_count; ++k)
            if (m->images[k] == image) return m;
    return nullptr;
}

void run_machine_reader(Extraction& x, int count, const MachineDescriptor& m)
{
    if (m.read == nullptr)
        extract_through_file_system(x, count, m.file_systems);
    else if (m.file_systems.count > 0)
        extract_with_file_system_fallback(x, count, m.read, m.file_systems);
    else
        m.read(x, count);
}
