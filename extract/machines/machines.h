// The machines pelfry reads, one descriptor each (one file per machine in
// this folder) and one list of them.  A descriptor holds everything about
// its machine: the bare images its reader takes, the transcript's type
// line and the reader, the file systems its disks carry, and how its disks
// are recorded, for the flux dumps: each recording's code and cell time,
// its geometry, how the first track proves it and its place in the trial
// order, and the function that reads the tracks and lays out the image.
//
// Plain data, constant-initialised: the list can be walked at any time.
#pragma once

#include <cstdint>
#include <vector>

#include "extract/media/convert.h"
#include "extract/readers/readers.h"
#include "extract/media/bare_image.h"
#include "extract/sources/flux_disk.h"

struct Extraction;  // extract/extraction/extraction.h
struct MachineDescriptor;

// A disk's shape as the flux reading lays it out.  sectors 0: as the first
// track says (the PC); sectors_in_track set: by zone (the 1541).
struct DiskGeometry {
    int cylinders = 0;            // tracks a side
    int heads = 1;
    int sectors = 0;              // a track
    int sector_bytes = 0;
    int first_track = 0;          // the number of the first track (the 1541's 1)
    int (*sectors_in_track)(int track) = nullptr;
    int image_header_bytes = 0;   // before the first track (ATR's header, the DSK's disk information)
    int track_header_bytes = 0;   // before each track (the DSK's track information)
};

// The tracks of a flux dump, as a recording's reader takes them.
struct FluxDisk {
    const FluxReading& reading;
    const std::vector<FluxDiskTrack>& tracks;
    const FluxDiskTrack& first;  // cylinder 0 head 0, else the first track
};

// One way a machine's disks are recorded, as the flux level finds it.
// The first track is read with each code in turn (trial_order); a code
// whose trial finds it gives its sectors to the recordings of that code,
// each asked in turn whether they prove it.
struct Recording {
    const char* name;          // "Atari 810 (FM)"
    const TrackCode* code;
    // Whether the first track (its first turn's cells, at the code's cell
    // time for track 1) is of this code, and its sectors read as track 1 of
    // up to 21.
    bool (*found)(const TrackCode& code, const BitTrack& cells, SectorTrack& first);
    DiskGeometry geometry;
    // The place of its trial in the order; recordings of one code are
    // neighbours, and are asked in this order.
    int trial_order;
    // The SCP disk types (maker in the top nibble) that put its code first;
    // hint_low > hint_high: none.
    int hint_low, hint_high;
    // Which good sectors of the first track prove it; null: the code's
    // trial alone.
    bool (*proves)(const SectorTrack& first);
    // Reads the tracks and lays out the bare image (ConvertOutput::read_as
    // set); Failure::none when made, else the failure.
    Failure (*read)(const FluxDisk& disk, const Recording& r, ConvertOutput& out);
};

struct MachineDescriptor {
    const char* name;                         // "Apple II, 16 sectors"
    const char* type_line;                    // after "Input type is "
    // The machine whose type its images are of, for "Disk images have
    // different types" (the 13-sector disks are Apple II images); null:
    // its own.
    const MachineDescriptor* same_type_as;
    const BareImage* const* images;           // the bare images its reader takes
    int image_count;
    // Its reader; null: its disks are read through their file systems alone.
    void (*read)(Extraction& x, int count);
    // The file systems its disks carry: where its reader finds no story, or
    // one with a bad checksum, a story read as a file of them replaces it.
    FileSystemSet file_systems;
    const Recording* recordings;              // as flux dumps find its disks
    int recording_count;
};

// The machines with bare images, in the order of their files.
extern const MachineDescriptor* const machine_list[];
extern const int machine_count;

// The descriptors.
extern const MachineDescriptor apple2_machine;
extern const MachineDescriptor apple13_machine;
extern const MachineDescriptor c64_machine;
extern const MachineDescriptor c1571_machine;
extern const MachineDescriptor c1581_machine;
extern const MachineDescriptor amiga_machine;
extern const MachineDescriptor cpc_machine;
extern const MachineDescriptor oric_machine;
extern const MachineDescriptor pc_machine;
extern const MachineDescriptor atari_machine;
extern const MachineDescriptor atari_st_machine;
extern const MachineDescriptor macintosh_machine;
extern const MachineDescriptor cpm_machine;
extern const MachineDescriptor ti99_machine;
extern const MachineDescriptor pdp11_machine;
extern const MachineDescriptor trs80_machine;
extern const MachineDescriptor prodos_volume_machine;
extern const MachineDescriptor amiga_hd_machine;
extern const MachineDescriptor pcw_machine;
// An input no row takes: the story searched for in one piece
// (extract_generic, one image only).
extern const MachineDescriptor generic_machine;
// The flux dumps before they are converted: the machine whose disk their
// tracks hold is known only then.  No reader.
extern const MachineDescriptor flux_dump_machine;

// Whether a bare image is this machine's disk by its content, where its
// size and first bytes are another kind's or no kind's: a TRS-80 disk
// whose boot sector is a game's own, its TRSDOS-family directory read; an
// 8-inch CP/M disk (IBM 3740) of an RX01's size, its directory read and no
// RT-11 volume there in either order.
bool trs80_disk_by_content(const std::uint8_t* image, std::size_t size);
bool cpm_8inch_disk_by_content(const std::uint8_t* image, std::size_t size);

// The machine of the list that reads this bare image, null when none.
const MachineDescriptor* machine_reading(const BareImage* image);
// The machine whose type a machine's images are of.
inline const MachineDescriptor* type_of(const MachineDescriptor* m)
{
    return m->same_type_as != nullptr ? m->same_type_as : m;
}
// Runs the machine's reader on slots 0 to count-1: its own reader, with
// its file systems behind it where it has them, or the file systems alone.
void run_machine_reader(Extraction& x, int count, const MachineDescriptor& m);

// The flux level's walk over the descriptors: finds the recording of the
// first track (trial_order) and has it read the disk.  A TracksToImage.
Failure flux_tracks_to_image(const SourceTracks& tracks, const FluxReading& reading, ConvertOutput& out);
// The recordings of the list in the order their codes are tried for a file
// of this disk type (-1: none): by trial_order, the codes the disk type
// hints at first.
std::vector<const Recording*> trial_order(int disk_type);

// The track codes the recordings share (flux_machines.cpp).
extern const TrackCode apple_62_code, apple_53_code, commodore_gcr_code, amiga_mfm_code, ibm_mfm_dd_code,
    ibm_mfm_hd_code, ibm_fm_code;
// The trial of the codes whose disks are proved by good sectors: some
// sector of the first track is good.
bool found_good_sectors(const TrackCode& code, const BitTrack& cells, SectorTrack& first);
// The Apple II's trials: address fields of the 16-sector format; else of
// the 13-sector format.
bool found_apple16_fields(const TrackCode& code, const BitTrack& cells, SectorTrack& first);
bool found_apple13_fields(const TrackCode& code, const BitTrack& cells, SectorTrack& first);

// A flux or bit-cell file's converter as an ImageConverter, with the walk
// over the descriptors behind it.
template <FluxConverter convert_tracks>
Failure convert_with_machines(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    return convert_tracks(data, size, flux_tracks_to_image, out);
}
inline constexpr ImageConverter convert_scp = convert_with_machines<convert_scp_tracks>;
inline constexpr ImageConverter convert_a2r = convert_with_machines<convert_a2r_tracks>;
inline constexpr ImageConverter convert_mfi = convert_with_machines<convert_mfi_tracks>;
inline constexpr ImageConverter convert_hfe = convert_with_machines<convert_hfe_tracks>;
// A KryoFlux dump as gather_kryoflux_dump gives it (extract/sources/kryoflux.h).
inline constexpr ImageConverter convert_kryoflux = convert_with_machines<convert_kryoflux_tracks>;
inline constexpr ImageConverter convert_woz = convert_with_machines<convert_woz_tracks>;
// Failure::none when made; else the failure (bad_format when no code
// reads the first track).
Failure convert_source_tracks(const SourceTracks& tracks, ConvertOutput& out);
