// KryoFlux stream files: one file per track and side, named trackNN.S.raw
// (cylinder NN, side S); a dump is a folder of them.  A stream is the
// device's own USB stream: flux codes (00-07 with one more byte: an 11-bit
// count; 08, 09, 0A: one, two, three bytes of nothing; 0B: 65536 more on
// the next count; 0C with two bytes: a 16-bit count; 0E-FF: the count
// itself) in ticks of the sample clock (about 24.027428 MHz), and
// out-of-stream blocks, 0D with a type, a 16-bit length and that many
// bytes: 2 is an index mark (the stream position of the flux it fell in,
// the sample and index counters), 3 the end of the stream, 4 the device's
// text, 0D the end of the file.  Stream positions count the bytes outside
// the out-of-stream blocks.
#pragma once

#include <string>
#include <vector>

#include "extract/flux/flux_file.h"

constexpr double kryoflux_sample_clock_hz = 18432000.0 * 73.0 / 14.0 / 4.0;

// One stream file, as the track at `place`.
Failure read_kryoflux_stream(const std::uint8_t* data, std::size_t size, TrackPlace place, SourceTracks& out);
// The cylinder and side a stream file's name gives ("track05.1.raw").
bool kryoflux_track_name(const std::string& name, TrackPlace& place);
// Whether the path's last part names a stream file (trackNN.S.raw).
bool kryoflux_stream_name(const char* path);

// The file a folder given as a dump is read as: its first stream.
constexpr const char* kryoflux_folder_entry = "track00.0.raw";

// A dump is read as one buffer: the stream files track00.0.raw to
// track83.1.raw of the folder of `path` (the stream file given), each as
// its cylinder and side (a byte each), its length (32 bits, little-endian)
// and its bytes.  Failure::none when read; bad_format when they pass
// `limit` bytes in all.  A stream that cannot be opened, or is a
// folder, is passed over.
Failure gather_kryoflux_dump(const char* path, std::size_t limit, std::vector<std::uint8_t>& dump);
