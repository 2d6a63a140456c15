// Writes ShrinkIt (NuFX) archives as P8 ShrinkIt writes them, from the NuFX
// file type note: a master header, then per record its header (the name in a
// filename thread, or in the header as old records keep it), its thread
// headers and data, stored or in LZW/1 (each 4096-byte chunk run-length
// encoded with the delimiter 0xDB, then LZW coded with a fresh table; the
// CRC of the padded data first).  Every CRC is written, so that nulib2 reads
// the archives as its own.  And the Binary II wrapper of a file (.bxy, .bny).
// GS/ShrinkIt's LZW/2 archives come from nulib2 itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

struct NufxRecord {
    std::string name;
    Bytes data;
    bool disk = false;          // a disk image thread (data: 512-byte blocks), else a data fork
    int format = 2;             // 0 stored, 2 LZW/1; any other value is written as it is, undecodable
    bool name_in_thread = true;  // false: in the record header, as version-0 records
};

Bytes make_nufx(const std::vector<NufxRecord>& records);

// The LZW/1 thread of the data alone (CRC, volume, delimiter, chunks).
Bytes nufx_lzw1(const Bytes& data);

// A Binary II entry of the file: its 128-byte header and the file padded
// to 128 bytes; files_after is how many entries follow it.
Bytes make_binary2(const std::string& name, const Bytes& data, int files_after = 0);

// CRC-16/XMODEM (polynomial 0x1021), from seed.
std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t n, std::uint16_t seed = 0);
