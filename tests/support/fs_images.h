// Small file system disks for the fuzz seeds and the demo, each with the
// story out of a row: a 720K FAT12 disk (PC or Atari ST), its MSA form,
// and CBM DOS disks of the 1541, 1571 and 1581.
#pragma once

#include "support/files.h"

// A 720K FAT12 disk (PC or, without the signature, ST) with a filler file
// and the story in clusters out of order, as "STORY.DAT".
Bytes fat_seed_image(const Bytes& story, bool atari);
// The ST image as MSA: each track run-length encoded.
Bytes msa_of(const Bytes& st, unsigned sectors, unsigned sides);
// A CBM DOS disk of 35 (D64), 70 (D71) or 80 (D81) tracks: the header, one
// directory sector with the story as the PRG file "STORY" whose sectors
// jump about the disk, and a REL entry.
Bytes cbm_seed_image(const Bytes& story, int tracks);
