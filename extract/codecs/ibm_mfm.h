// IBM System 34 (MFM) and System 3740 (FM) tracks: bit cells to sectors.
//
// Both record a byte as 16 cells, a clock cell before each data cell.  MFM
// writes a clock only between two zero data bits; its address marks are
// the byte A1 written three times with one clock left out (cells 0x4489),
// then the mark byte: FE for an ID field (cylinder, head, sector, size code
// N for 128 << N bytes, CRC), FB for a data field (F8 when deleted), the
// data and a CRC.  FM writes a clock before every data bit; its marks are
// the mark byte itself with clocks left out (clock pattern C7: FE becomes
// cells 0xF57E, FB 0xF56F, F8 0xF56A).  The CRC is CRC-16-CCITT
// (polynomial 0x1021, preset 0xFFFF) over the field from its first mark
// byte (the A1s in MFM) to the last byte before the CRC.
//
// Machines: the PC, the Amstrad CPC, the Oric and the Atari 1050's enhanced
// density are MFM (26 x 128 bytes on the Atari); the Atari 810 is FM,
// 18 sectors of 128 bytes numbered 1 to 18.
#pragma once

#include <cstdint>

#include "extract/media/tracks.h"

// The sectors found anywhere in the cells (a run over several revolutions
// finds each sector more than once): each sector once, in the order first
// met, from its first copy with both CRCs right, else its first copy with
// a sound ID field (data_error, or missing when no data field follows), and
// ID fields with a bad CRC (header_error) only where no sound copy has the
// same ID.
SectorTrack decode_ibm_mfm(const BitTrack& bits);
SectorTrack decode_ibm_fm(const BitTrack& bits);

std::uint16_t ibm_crc16(const std::uint8_t* bytes, std::size_t size, std::uint16_t crc = 0xFFFF);
