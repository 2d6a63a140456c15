// What the flux and bit-cell sources share on the way from a file's tracks
// to a bare image: a track read turn by turn with a recording code, the
// tracks found by place, and the converters of the files, each of which
// hands its tracks on to the function that finds the machine (the machines
// level, extract/machines/flux_machines.h) and is handed that function.
//
// A flux file says little or nothing of the machine (SCP and A2R have a
// disk type, the others none), so the disk says it: the first track is
// tried with each machine's code at its cell time.  Each track is then
// decoded from its first revolution; where that leaves a sector of the
// track not read cleanly, from each revolution in turn (with the one after
// it, so that a sector over the index is whole), and each sector is taken
// from the first revolution that gives it cleanly.  A sector none gives
// cleanly is a damage stretch of the bare image, with the warning of the
// image it becomes:
//   sector image, 13-sector image: "Warning: track T sector S is marked
//     damaged in the image (sector not read cleanly).";
//   D64, ATR: "Warning: track T sector S is marked damaged
//     in the image (REASON)." as the G64 and ATX converters word it;
//   ADF, Oric: the same with "cylinder C head H sector S";
//   CPC DSK: the FDC status the damage sets, as the CPC DSK converter;
//   PC volume: the PC volume layout's own lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/flux/flux_file.h"

// One track of the file, flux or cells, at its place.
struct FluxDiskTrack {
    const FluxTrack* flux = nullptr;
    const BitTrack* bits = nullptr;
    TrackPlace place() const { return flux != nullptr ? flux->place : bits->place; }
};

// How the tracks are read.  When more_turns is set, the flux tracks hold
// their first turn alone (and its overlap), and it gives a track with more
// turns where the first leaves a sector unread: the sectors are then those
// of that track read as a whole.
//
// When first_turn is set, the flux tracks are their places alone (no
// intervals): it gives a track's first turn (and the overlap the PLL takes
// past it) when the track is read, so that one track's flux is held at a
// time, not every track's.
//
// When all_turns is set too, more_turns gives a few turns (an SCP's first
// two), and a track those leave a sector short of is read again from its
// first turn as all_turns gives it: as the reading of every turn of the
// file would read it.
struct FluxReading {
    std::function<FluxTrack(const FluxTrack&)> more_turns;
    std::function<FluxTrack(const FluxTrack&)> first_turn;
    std::function<FluxTrack(const FluxTrack&)> all_turns;
    // For a map: every turn of each track (all_turns, else more_turns,
    // where the tracks are read lazily) is read alone as well, and each
    // sector kept counts the turns that gave it cleanly with its bytes.
    bool count_turns = false;
};

// The track as its first reading sees it: itself, or, where the reading
// gives first turns, its first turn loaded into `held`.
FluxDiskTrack first_turn_of(const FluxReading& reading, const FluxDiskTrack& t, FluxTrack& held);

// A recording code as flux tracks are read with it: its nominal cell time
// on a track (numbered as the machine numbers them) and the sectors of one
// turn's cells, `sectors` the count the track should hold.
struct TrackCode {
    const char* name;
    std::uint32_t (*cell_ns)(int track);
    SectorTrack (*decode)(const BitTrack& cells, int track, int sectors);
};

// The cells of revolution k (and `extra` after it).  A bit track has one
// turn: with extra, its cells go on over the seam (round_the_seam).
BitTrack cells_of_turn(const FluxDiskTrack& t, std::size_t k, std::size_t extra, std::uint32_t cell_ns);
// A bit track's turn and the first quarter of it again, read as the circle
// it is: a sector written over the index is whole in it.
BitTrack round_the_seam(const BitTrack& t);

// The sectors of a track: its first turn, then turn by turn (each with the
// next) while a sector of the expected count is not good; its place the
// track's.
SectorTrack read_flux_track(const FluxReading& reading, const TrackCode& code, const FluxDiskTrack& first,
                            int track_number, int sector_count);

std::size_t good_count(const SectorTrack& t);
// Whether every good sector holds `bytes` bytes; the lowest good id (256
// when none is good).
bool good_sectors_of_size(const SectorTrack& t, std::size_t bytes);
int lowest_good_id(const SectorTrack& t);

// The whole track at a place (quarter 0), null when the file has none.
const FluxDiskTrack* track_at(const std::vector<FluxDiskTrack>& tracks, int cylinder, int head);
// The first track the disk is known by: cylinder 0 head 0, else the first.
const FluxDiskTrack* first_track(const std::vector<FluxDiskTrack>& tracks);

// The damage warnings of the bare images made from flux.
std::string flux_track_sector_warning(int track, int sector, const Sector* s);  // D64, ATR
std::string flux_apple_warning(int track, int sector);                          // sector, 13-sector image
std::string flux_place_warning(int cylinder, int head, int sector);             // ADF, Oric

// From a file's tracks to the bare image of the machine they decode as:
// Failure::none when made, else the failure (bad_format when no code
// reads the first track).
using TracksToImage = Failure (*)(const SourceTracks& tracks, const FluxReading& reading, ConvertOutput& out);

// A converter of a file of flux or bit-cell tracks: a pure function of the
// container's bytes, as ImageConverter, that gives its tracks to
// `to_image`.
using FluxConverter = Failure (*)(const std::uint8_t* data, std::size_t size, TracksToImage to_image,
                                      ConvertOutput& out);

// The tracks a parser reads, all their turns, handed on.
Failure convert_read_tracks(Failure (*read)(const std::uint8_t*, std::size_t, SourceTracks&),
                                const std::uint8_t* data, std::size_t size, TracksToImage to_image,
                                ConvertOutput& out);

// The flux converters, each beside its parser.
Failure convert_scp_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out);  // scp.cpp
Failure convert_a2r_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out);  // a2r.cpp
Failure convert_mfi_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out);  // mfi.cpp
Failure convert_hfe_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out);  // hfe.cpp
// A KryoFlux dump as gather_kryoflux_dump gives it (kryoflux.h).
Failure convert_kryoflux_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image,
                                    ConvertOutput& out);  // kryoflux.cpp
// A WOZ image: its bit tracks, and where they give nothing, the flux
// tracks of a WOZ 2.1 (woz.cpp).
Failure convert_woz_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out);

// The disk type SCP gives an Apple II disk: what A2R and WOZ files are.
constexpr int apple_disk_type = 0x20;
