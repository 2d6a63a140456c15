// Which machine reads an input of a recognised kind.

#include "extract/core/image_kinds.h"

const MachineDescriptor* kind_machine(const ImageKind* kind, const MachineDescriptor* const* machines, int count)
{
    if (kind == nullptr) return &generic_machine;
    if (kind->wrapper != Wrapper::none) return nullptr;
    if (kind->image == nullptr) return &flux_dump_machine;
    for (int m = 0; m < count; ++m)
        for (int k = 0; k < machines[m]->image_count; ++k)
            if (machines[m]->images[k] == kind->image) return machines[m];
    return nullptr;
}
