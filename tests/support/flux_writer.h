// Flux dumps for the tests, written from the recording formats and the
// flux file format documents: bit cells of MFM, FM and Amiga tracks (and of
// the Apple and Commodore tracks the other writers make) turned into flux
// with jitter, speed drift and several revolutions, and stored as SCP,
// A2R 2 and 3, KryoFlux stream, HFE v1 and v3 and WOZ 2.1 flux files.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "extract/media/tracks.h"
#include "support/files.h"
#include "support/woz_writer.h"

// One cell a byte: 1 for a flux transition, 0 for none.
using Cells = std::vector<std::uint8_t>;

// Cells packed high bit first (a WOZ or G64 track's bits).
Cells cells_of_bits(const Bytes& packed, std::size_t bit_count);

// --- IBM MFM and FM tracks ---------------------------------------------

struct IbmSector {
    int cylinder = 0, head = 0, id = 1, size_code = 1;  // 128 << size_code bytes
    Bytes data;
    bool bad_id_crc = false;
    bool bad_data_crc = false;
    bool no_data = false;  // the ID field without a data field
    bool deleted = false;  // data mark F8
};

struct IbmTrackOptions {
    bool fm = false;
    std::size_t gap1 = 50;   // filler before the first sector (bytes)
    std::size_t gap2 = 22;   // between ID and data field
    std::size_t gap3 = 40;   // after each data field
    std::size_t length = 0;  // bytes the track is filled to (0: no filling)
};

Cells ibm_track(const std::vector<IbmSector>& sectors, const IbmTrackOptions& options = {});
// Standard tracks: sectors [first, first + count) of size 128 << n from
// consecutive bytes of `image` starting at `offset`.
std::vector<IbmSector> ibm_sectors(const Bytes& image, std::size_t offset, int cylinder, int head,
                                   int first_id, int count, int size_code);

// --- Amiga tracks --------------------------------------------------------

// The 11 sectors of track (cylinder * 2 + head) from 5632 bytes; a sector
// in bad_data gets a wrong data checksum.
Cells amiga_track(int track, const std::uint8_t* data, const std::vector<int>& bad_data = {});

// --- flux ------------------------------------------------------------------

struct FluxOptions {
    std::uint32_t cell_ns = 2000;
    double jitter = 0.10;     // every interval off by up to this share
    double drift = 0.03;      // the speed swings this far over a turn
    int revolutions = 3;
    std::uint32_t seed = 1;
    // Cells [damage_from, damage_to) of revolution damage_revolution are
    // turned over (a scratch on that turn only); -1 for none.
    int damage_revolution = -1;
    std::size_t damage_from = 0, damage_to = 0;
};

// The cells as a circle read `revolutions` times, from the index.
FluxTrack flux_of_cells(const Cells& cells, const FluxOptions& options, TrackPlace place = {});

// Edits of one transition of a dump, for reads that must tell them: the
// interval i split in two (a transition more), and the transition ending
// interval i moved `cell_ns` later (the next interval shortened by as much,
// at most to half its length).  The revolutions' starts follow.
void add_transition(FluxTrack& flux, std::size_t i);
void delay_transition(FluxTrack& flux, std::size_t i, std::uint32_t cell_ns);

// --- files -----------------------------------------------------------------

struct ScpOptions {
    std::uint8_t disk_type = 0x80;
    int resolution = 0;  // ticks of 25 ns * (resolution + 1)
    std::uint8_t heads = 0;
};
// Tracks go to entry cylinder * 2 + head.
Bytes scp_file(const std::vector<FluxTrack>& tracks, const ScpOptions& options = {});

// A2R 2 (STRM) or 3 (RWCP) of 5.25-inch tracks at their quarter tracks.
Bytes a2r_file(const std::vector<FluxTrack>& tracks, int version);

// One KryoFlux stream file (trackNN.S.raw) holding the track's revolutions.
Bytes kryoflux_stream(const FluxTrack& track);
constexpr double kryoflux_sample_hz = 18432000.0 * 73.0 / 14.0 / 4.0;

struct HfeOptions {
    int version = 1;            // 1 or 3
    std::uint16_t bitrate = 250;  // kbit/s: cells come at twice this
    std::uint8_t encoding = 0;    // 0 IBM MFM, 1 Amiga MFM, 2 IBM FM
    std::uint8_t interface_mode = 7;
    int sides = 2;
    // Version 3: a SETBITRATE after the SETINDEX, and every 61st byte of
    // cells a NOP and a SKIPBITS of 3 cells, their arguments bit-reversed
    // as the stream's bytes are.
    bool opcodes = false;
};
// Sides 0 and 1 of every cylinder (side 1 ignored for one side).
Bytes hfe_file(const std::vector<std::array<Cells, 2>>& cylinders, const HfeOptions& options = {});

// An MFI (second version) of one head, a track per cylinder, each given as
// its 32-bit words (type in the top four bits, time since the last word).
Bytes mfi_file(const std::vector<std::vector<std::uint32_t>>& tracks);

// A WOZ 2.1 file with flux tracks only (TMAP empty, FLUX naming the TRKS
// entries), whole tracks at quarters 4t - 1 to 4t + 1.
Bytes woz_flux_file(const std::vector<FluxTrack>& tracks);
// A WOZ 2.1 file as the imaging tools write one: the given flux tracks in
// FLUX, and bit_tracks[t] in TMAP for every track t that has no flux track
// (an empty one: none).  tmap_names_flux: TMAP names the flux tracks' TRKS
// entries too.
Bytes woz_mixed_file(const std::vector<FluxTrack>& tracks, const std::vector<WozTrack>& bit_tracks,
                     bool tmap_names_flux = false);
