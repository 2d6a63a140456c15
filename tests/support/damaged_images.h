// Images of the sample story (samples/lantern.z3) with known damage, for
// the sector map's tests and the report's.
#pragma once

#include <vector>

#include "extract/media/tracks.h"
#include "support/files.h"

Bytes lantern_story();

// A D64 and its 683 error bytes: the story's sectors track 4 sector 1 and
// track 4 sector 4 marked with code 05, and track 1 sector 0 outside it.
Bytes d64_with_error_bytes();
// Clears one bit of the data field of physical sector p on track t, in a
// WOZ written from unturned tracks.
void damage_woz_sector(Bytes& woz, int t, int p);
// A WOZ of the story from track 3 sector 0 on, its data fields of track 3
// physical sectors 4 (the story's) and 9 and track 20 physical sector 4
// damaged.
Bytes woz_with_damaged_track();
// A 13-sector WOZ, track 3 sector 1 (the story's second) damaged.
Bytes thirteen_sector_woz();
// An Apple II SCP of three turns a track, the first turn of one track
// scratched over all its length (-1: none); with track 3, the story's.
Bytes apple_scp(int scratched_track);
Bytes scp_with_scratched_turn();
// The same disk's flux tracks (for other flux files than SCP).
std::vector<FluxTrack> apple_flux(int scratched_track);
