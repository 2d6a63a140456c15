// IBM PC boot disks read straight from a floppy drive.
#include "extract/core/core.h"
#include "extract/images/readers.h"
#include "platform/volume.h"

void extract_ibm_drive(char) { fatal("IBM PC drives are not supported yet"); }
