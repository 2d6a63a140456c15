// Tracks kept as the bytes a Western Digital floppy controller (WD1771,
// WD179x) reads and writes, the IBM formats' fields with their address
// marks and CRCs (ibm_mfm.h), as DMK images of TRS-80 disks hold them:
// bytes to sectors.
//
// Each ID field's place is given (a DMK track's table of ID address mark
// pointers), with its density.  A single-density field may stand with
// every byte written twice (the DMK default), which `doubled` says; a
// double-density field is preceded by the three A1 bytes its CRC covers.
// The data field is the first data address mark (F8 to FB; in double
// density after an A1) within the gap after the ID field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/media/tracks.h"

struct IdMark {
    std::size_t offset;     // of the FE byte
    bool double_density;
};

// The sectors of the marks, each id once: its first copy with both CRCs
// right, else its first copy of the best state (a bad ID CRC: header_error;
// a bad data CRC: data_error, data kept; no data field: missing).  A mark
// that is not on an FE byte, or a field that runs past the track, gives a
// missing sector where the ID could be read, else nothing.
SectorTrack decode_wd_track(const std::uint8_t* track, std::size_t length, const std::vector<IdMark>& marks,
                            bool doubled);
