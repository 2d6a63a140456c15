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

#include <cstdint>

#include "extract/media/convert.h"
#include "extract/media/pc_tracks.h"

// No PC floppy holds more than 2.88 MB; a larger volume is refused before
// any of it is allocated, which bounds what a small input can claim.
constexpr std::size_t pc_volume_limit = 4u << 20;

// Records the sectors of the track at a physical place (head 0 or 1); a
// place recorded before keeps its first record.  An empty list records
// nothing.
void add_pc_track(PcDisk& disk, int cylinder, int head, std::vector<PcSector>&& sectors);

// Lays the volume out: keeps one copy of each sector number per track,
// sorts each track's sectors by number and sets their offsets, sizes
// out.image (zero-filled) and lists a damage span for every damaged,
// missing or unstored sector.  The converter then copies each kept
// sector's data to its offset.  Returns Failure::none, or bad_format when
// there is no track or the volume would pass pc_volume_limit.
Failure lay_out_pc_volume(PcDisk& disk, ConvertOutput& out);

