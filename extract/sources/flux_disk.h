// From the tracks of a flux or bit-cell file to the bare image of the
// machine that wrote the disk.
//
// A flux file says little or nothing of the machine (SCP and A2R have a
// disk type, the others none), so the disk says it: the first track is
// tried with each codec at its cell time, and the first that decodes
// sectors there decides:
//   IBM MFM, double density: by its sector ids and sizes, the Amstrad CPC
//     (9 x 512 bytes numbered &C1-&C9 or &41-&49), the Oric (18 x 256), the
//     Atari 1050's enhanced density (26 x 128), else the PC (ids 1 to n);
//   the Amiga's own MFM format;
//   Apple II at 4 us: 16 sectors in 6-and-2 code, else 13 in 5-and-3;
//   Commodore 1541 GCR at the zone's rate;
//   IBM FM at 4 us: the Atari 810 (18 x 128);
//   IBM MFM, high density: the PC.
// The file's disk type, where it has one, puts its machine's codec first
// (SourceTracks::disk_type as SCP numbers them; an A2R or WOZ is an Apple
// disk).
//
// Each track is decoded from its first revolution; where that leaves a
// sector of the track not read cleanly, from each revolution in turn (with
// the one after it, so that a sector over the index is whole), and each
// sector is taken from the first revolution that gives it cleanly.  A
// sector none gives cleanly is a damage stretch of the bare image, with
// the warning of the image it becomes:
//   sector image, 13-sector image: "Warning: track T sector S is marked
//     damaged in the image (sector not read cleanly).";
//   D64, ATR: "Warning: track T sector S is marked damaged
//     in the image (REASON)." as the G64 and ATX converters word it;
//   ADF, Oric: the same with "cylinder C head H sector S";
//   CPC DSK: the FDC status the damage sets, as the CPC DSK converter;
//   PC volume: the PC volume layout's own lines.
#pragma once

#include "extract/media/convert.h"
#include "extract/flux/flux_file.h"

// Failure::none when made; else the failure (bad_format when no codec
// reads the first track).
Failure convert_source_tracks(const SourceTracks& tracks, ConvertOutput& out);

// The converters of the flux and bit-cell files (ImageConverter).
Failure convert_scp(const std::uint8_t* data, std::size_t size, ConvertOutput& out);
Failure convert_a2r(const std::uint8_t* data, std::size_t size, ConvertOutput& out);
Failure convert_mfi(const std::uint8_t* data, std::size_t size, ConvertOutput& out);
Failure convert_hfe(const std::uint8_t* data, std::size_t size, ConvertOutput& out);
// A KryoFlux dump as the driver gathers it: for each stream file, its
// cylinder and side (a byte each), its length (32 bits, little-endian) and
// its bytes.
Failure convert_kryoflux(const std::uint8_t* data, std::size_t size, ConvertOutput& out);
