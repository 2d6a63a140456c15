// From the input files on the command line to the images the readers see.
//
// Archives and compressed streams are unwrapped (members.h, archives.h), one
// stream per disk image they hold; container images (WOZ, 2MG, G64, ...) are converted
// into the bare image of their machine, again in a temporary stream.  Every
// such stream sits in its slot of the extraction's image_files, so that
// every way out of the extraction closes it, and the system deletes it.  Each step prints one line:
//   Taking "Disk 1.d64" from game.zip.
//   Converting the WOZ image to a sector image.
#pragma once

#include <string>

#include "extract/core/image_kinds.h"

// Slots 0 to count-1 of x hold the opened input files, kinds[i] the row that
// recognised input i (null: read in one piece).  Unwraps and converts them,
// leaving the images in slots 0 to n-1 (n is returned) with their names and
// sizes in image_info and their rows in kinds.  Fails with the documented
// messages: too many images, images of different kinds, and archives,
// streams or containers that cannot be read.
int prepare_images(Extraction& x, int count, const ImageKind* kinds[max_images]);

// The size of the input in slot i, or -1 when it cannot be measured (a
// pipe): fatal "Cannot read input file" then for a name with a dot, whose
// kind depends on its size.
std::int64_t measure_slot(Extraction& x, int i);
// The row of image_kinds that takes the input in slot i, of that size (-1:
// none), from its name, size and first bytes; null for a file read in one
// piece.
const ImageKind* recognise_slot(Extraction& x, int i, std::int64_t size);

// Slot i holds a folder: when it holds the file a row reads a folder as
// (ImageKind::folder_entry: a KryoFlux dump's track00.0.raw), opens that
// file in its place (the rest of the dump is read when it is converted)
// and gives true.
bool open_folder_input(Extraction& x, int i);
