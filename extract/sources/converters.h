// Entry points of the container converters, one source per format.  Each is
// an ImageConverter (extract/media/convert.h): a pure function from the
// container's bytes to the bare image a machine's reader takes.
#pragma once

#include "extract/media/convert.h"

// Apple II
Failure convert_prodos_order(const std::uint8_t* data, std::size_t size, ConvertOutput& out);  // apple2_po.cpp
Failure convert_2mg(const std::uint8_t* data, std::size_t size, ConvertOutput& out);           // apple2_2mg.cpp
// WOZ: sources/woz.cpp, convert_woz_tracks (sources/flux_disk.h), as WOZ 2.1 keeps flux tracks too.
// Atari
Failure convert_xfd(const std::uint8_t* data, std::size_t size, ConvertOutput& out);           // atari_xfd.cpp
Failure convert_atx(const std::uint8_t* data, std::size_t size, ConvertOutput& out);           // sources/atx.cpp
// Commodore 64
Failure convert_d64_variant(const std::uint8_t* data, std::size_t size, ConvertOutput& out);   // c64_d64.cpp
Failure convert_g64(const std::uint8_t* data, std::size_t size, ConvertOutput& out);           // sources/g64.cpp
// Amstrad CPC
Failure convert_cpc_dsk(const std::uint8_t* data, std::size_t size, ConvertOutput& out);       // sources/cpc_edsk.cpp
// Whether a first sector (16 bytes at least) holds the Amstrad PCW's
// format record of its 720K format (cpc_edsk.cpp).
bool pcw_720k_format_record(const std::uint8_t* sector);
// IBM PC: ImageDisk and Teledisk become the raw volume the IBM reader takes.
Failure convert_imd(const std::uint8_t* data, std::size_t size, ConvertOutput& out);           // sources/imd.cpp
Failure convert_td0(const std::uint8_t* data, std::size_t size, ConvertOutput& out);           // sources/td0.cpp
// Macintosh: a DiskCopy 4.2 image becomes the raw disk.
Failure convert_dc42(const std::uint8_t* data, std::size_t size, ConvertOutput& out);          // sources/dc42.cpp
// Atari ST: MSA becomes the raw ST image.
Failure convert_msa(const std::uint8_t* data, std::size_t size, ConvertOutput& out);           // sources/msa.cpp
// TRS-80 Model I and III: JV3 and DMK become the TRS-80 sector image
// (layouts/trs80.h), read through the disk's TRSDOS-family directory.  JV3
// has no signature and DMK a header of no fixed bytes: the rows check the
// first bytes with these.
Failure convert_jv3(const std::uint8_t* data, std::size_t size, ConvertOutput& out);           // sources/jv3.cpp
Failure convert_dmk(const std::uint8_t* data, std::size_t size, ConvertOutput& out);           // sources/dmk.cpp
bool is_jv3_head(const std::uint8_t* head, std::size_t length);
bool is_dmk_head(const std::uint8_t* head, std::size_t length);
