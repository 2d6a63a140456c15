// The plain Oric sector image the Oric reader takes (368640 bytes), as
// fluxmill writes it from an MFM track image: the 80 recorded tracks in the
// order of the track image, side 0's tracks 0 to 39 and then side 1's, each
// as its 18 sectors of 256 bytes in the order they lie on the track (not by
// their numbers: that order is what the reader counts in).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/tracks.h"

constexpr int oric_tracks_per_side = 40;
constexpr int oric_sides = 2;
constexpr int oric_sectors_per_track = 18;
constexpr std::size_t oric_sector_bytes = 256;
constexpr std::size_t oric_track_bytes = oric_sectors_per_track * oric_sector_bytes;                    // 4608
constexpr std::size_t oric_image_bytes = oric_tracks_per_side * oric_sides * oric_track_bytes;  // 368640

// The line printed when the story is copied from a damaged sector: the
// track's place and the sector's position on it (from 0).
using OricSectorWarning = std::string (*)(int cylinder, int head, int position);

// Lays sector tracks out by their places (cylinder 0 to 39, head 0 or 1; a
// place given twice keeps the first, others are passed over): the k-th
// sector of a track in slot k, up to 18.  A slot with no sector, a track
// not given and a sector not good are damage stretches; a sector's data is
// used where it has 256 bytes.
void lay_out_oric_dsk(const std::vector<SectorTrack>& tracks, OricSectorWarning warning, ConvertOutput& out);
