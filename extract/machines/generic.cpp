// Any other file: the story searched for stored in one piece.  And the
// flux dumps before they are converted, whose machine their tracks tell.
#include "extract/machines/machines.h"

const MachineDescriptor generic_machine{
    "any file", "an unknown file format.\n", nullptr, nullptr, 0, extract_generic, FileSystemSet{}, nullptr, 0,
};

const MachineDescriptor flux_dump_machine{
    "flux dumps", "Flux dumps, read as the machine whose disk their tracks hold.\n", &generic_machine, nullptr, 0,
    nullptr, FileSystemSet{}, nullptr, 0,
};
