// The bare image of a TRS-80 Model I or III disk, from sector tracks: its
// 256-byte sectors in logical order, cylinder by cylinder (side 0, then
// side 1 of a two-sided disk), each track's sectors by their id, every
// track as long as the longest (a single-density track among double-density
// ones is padded with zeros).  A disk of ten single-density sectors a
// track on one side is a JV1 image.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/media/bare_image.h"
#include "extract/media/convert.h"
#include "extract/media/tracks.h"

constexpr int trs80_most_cylinders = 96;
constexpr int trs80_most_sectors = 64;  // a track (a DMK track's ID table holds 64)
constexpr std::size_t trs80_sector_bytes = 256;

// The warning for a sector not read cleanly (or not there), as the
// container names it: "Warning: cylinder 3 head 0 sector 7 is marked
// damaged in the image (data CRC error).".
using Trs80Warning = std::string (*)(int cylinder, int head, int id, SectorState state);

// Lays the tracks out (their place is the cylinder and head; sectors of any
// size but 256 bytes are passed over).  Each damaged or missing sector of a
// track, and every sector place of a track the container lacks, gets a
// damage stretch.  Returns false when no track holds a 256-byte sector or a
// place is outside 96 cylinders and two heads.
bool lay_out_trs80(const std::vector<SectorTrack>& tracks, Trs80Warning warning, ConvertOutput& out);
