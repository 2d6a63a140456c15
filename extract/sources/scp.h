// SuperCard Pro flux files (.scp), as Greaseweazle and SuperCard Pro write
// them: "SCP", version, disk type, revolutions, first and last track,
// flags, cell width (0 for 16 bits), heads, resolution (ticks of
// 25 ns * (resolution + 1)), checksum, then a table of the offsets of each
// track's header.  A track header is "TRK", the track number (cylinder * 2
// + head), and per revolution its duration in ticks, its number of cell
// values and the offset of those values from the header.  A value is a
// 16-bit big-endian tick count; 0 adds 65536 to the next.
#pragma once

#include "extract/flux/flux_file.h"

// Null when read; else the message.
Failure read_scp(const std::uint8_t* data, std::size_t size, SourceTracks& out);
// The same with only the first `turns` revolutions of each track converted
// (all are checked): a dump whose first turn reads cleanly needs no more.
Failure read_scp_turns(const std::uint8_t* data, std::size_t size, int turns, SourceTracks& out);
// Only the first turn of each track, and as much of the next turns as
// revolution_bits takes past it, as its only revolution; the tracks are
// the same as read_scp_turns gives for their first turn.  Null only when
// read_scp would read the file too; a file whose later turns may hold a
// carry (0 values) too long is left to read_scp.
Failure read_scp_first_turn(const std::uint8_t* data, std::size_t size, SourceTracks& out);
// The track at `place` alone, as read_scp_turns gives it.
Failure read_scp_track(const std::uint8_t* data, std::size_t size, TrackPlace place, int turns, FluxTrack& out);
