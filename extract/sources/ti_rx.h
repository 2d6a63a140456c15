// The TI-99/4A's PC99 track dumps and the DEC RX01/RX02 images in physical
// order: converters to the bare images their file systems are read from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/media/convert.h"

// PC99 track dumps: 80 tracks of 3253 bytes (FM) or 6872 bytes (MFM).
constexpr std::size_t pc99_fm_track_bytes = 3253;
constexpr std::size_t pc99_mfm_track_bytes = 6872;
constexpr std::size_t pc99_tracks = 80;
constexpr std::size_t pc99_fm_bytes = pc99_tracks * pc99_fm_track_bytes;    // 260240
constexpr std::size_t pc99_mfm_bytes = pc99_tracks * pc99_mfm_track_bytes;  // 549760

// Whether the first bytes are those of a PC99 dump's first track (an ID
// address mark where the format puts the first: FM byte 22, MFM bytes 50
// to 53), for a dump of size bytes.
bool pc99_first_track(const std::uint8_t* head, std::size_t head_length, std::size_t size);

// A PC99 dump to the V9T9 sector image (sources/pc99.cpp).
Failure convert_pc99(const std::uint8_t* data, std::size_t size, ConvertOutput& out);

// An RX01 or RX02 image in physical order (track by track, each track's
// sectors by id) to RT-11's logical order (sources/rx_image.cpp).
Failure convert_rx_physical(const std::uint8_t* data, std::size_t size, ConvertOutput& out);
