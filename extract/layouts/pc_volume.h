// The raw volume of an IBM PC floppy, built from the per-track sector lists
// that ImageDisk (.imd) and Teledisk (.td0) images record.
//
// Both formats describe a disk as its tracks in the order they were read,
// each with the IDs and data of the sectors found on it.  The raw volume an
// .IMG file or the drive itself gives is the same data laid out plainly:
// cylinder 0 head 0, cylinder 0 head 1, cylinder 1 head 0, ..., each track's
// sectors in the order of their numbers.  That is the only geometry the IBM
// reader needs: it reads the volume from byte 0.
//
// Decisions the formats leave open, made the same for both:
// - Places are the physical ones (the track record's cylinder and head);
//   the IDs written in the sectors (logical cylinder and head) are ignored.
// - A track recorded twice: the first record holds; later ones are skipped.
// - A sector number recorded twice in a track: the first copy without
//   damage is kept, else the first copy.
// - A track's sectors are laid out by number, one after another; a number
//   the track lacks leaves no room.
// - A track that is not in the image (or holds no sectors) between or
//   before recorded ones is laid out like the track before it (the one
//   after it, for the first), zero-filled, with a warning.
// - The volume stops after the highest recorded cylinder; it has two heads
//   when any track of head 1 is recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/tracks.h"

// No PC floppy holds more than 2.88 MB; a larger volume is refused before
// any of it is allocated, which bounds what a small input can claim.
constexpr std::size_t pc_volume_limit = 4u << 20;

// The places a track can have: cylinders 0 to 255 (a byte in both
// formats), heads 0 and 1.  Sector sizes are 128 << code bytes, code 0 to 6.
constexpr int pc_max_cylinders = 256;
constexpr int pc_max_sector_code = 6;

inline std::uint32_t pc_sector_bytes(std::uint8_t size_code)
{
    return std::uint32_t{128} << size_code;
}

// Decodes the bytes a container keeps for a sector (Sector::stored) into
// its place in the volume, sector_length() bytes at `to`; `container` is
// what the source handed the layout (its bytes, or the stream it decoded
// them to).  False when they do not decode: the file is refused.
using PcSectorDecoder = bool (*)(const Sector& s, const std::uint8_t* container, std::uint8_t* to);

// Lays the volume out from the tracks at their places (cylinder and head;
// a track with no sectors, or outside the places above, records nothing,
// and the first track given for a place is its record): keeps one copy of
// each sector number per track, orders them by number, and sizes the
// volume; then, only once its size is known to be within the limit, makes
// out.image in order: each kept sector's bytes where it holds them,
// decoded by `decode` from `container` where the container keeps them,
// zeros where there are none and for missing tracks; and lists a damage
// span for every damaged, missing or unstored sector ("data error" for
// data_error, "unallocated" for not_stored, "data unavailable" for
// missing and header_error).  Returns Failure::none, or bad_format when
// there is no track, the volume would pass pc_volume_limit, or a sector's
// bytes do not decode.
Failure lay_out_pc_volume(const std::vector<SectorTrack>& tracks, const std::uint8_t* container,
                              PcSectorDecoder decode, ConvertOutput& out);
