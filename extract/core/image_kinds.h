// Dispatch of the kinds of input (extract/kinds/kinds.h, the table and its
// recognition): which machine reads an input of a kind.
#pragma once

#include <string>

#include "extract/extraction/protocol.h"
#include "extract/kinds/kinds.h"
#include "extract/machines/machines.h"

// The machine that reads an input of the kind, among the given machines:
// the one that claims its bare image; flux_dump_machine for a flux dump
// (until its tracks are read); null for a wrapper.  A null kind (a file
// read in one piece) is generic_machine's.
const MachineDescriptor* kind_machine(const ImageKind* kind, const MachineDescriptor* const* machines = machine_list,
                                      int count = machine_count);
