// Teledisk (.td0) images of PC floppies for the tests, written from Dave
// Dunfield's Teledisk notes, and the LZSS-Huffman compression of Teledisk's
// "advanced compression" (Okumura and Yoshizaki's LZHUF scheme: a 4096-byte
// window preset to spaces, copies of 3 to 60 bytes, one adaptive Huffman
// code for literals and copy lengths, distances in a fixed code of their
// top 6 bits and 6 plain bits).
//
// The file: a 12-byte header ("TD" or "td", sequence, check sequence,
// version, data rate, drive type, stepping with bit 7 for a comment, DOS
// allocation flag, sides, and the CRC of the first 10 bytes); the rest,
// compressed as one stream for "td": the optional comment block (CRC,
// length, date and time, text), the tracks (sector count, cylinder, head,
// CRC low byte) each with its sectors (cylinder, head, number, size code,
// flags, CRC low byte; unless flags 0x10 or 0x20, a data block: length
// counting the encoding byte, encoding 0 raw, 1 repeated 2-byte patterns,
// 2 blocks of literals and repeated runs), and the end mark 0xFF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/imd_writer.h"  // PcGeometry

struct Td0Sector {
    std::uint8_t cylinder = 0, head = 0, number = 1, size_code = 2;
    std::uint8_t flags = 0;  // 0x02 CRC error, 0x10 unallocated, 0x20 no data, 0x40 no ID
    int encoding = 0;        // 0, 1 or 2 (any other value is written as given, with raw data)
    Bytes data;              // the sector's bytes (none when flags say no data)
};

struct Td0Track {
    std::uint8_t cylinder = 0, head = 0;
    std::vector<Td0Sector> sectors;
    int bad_crc = 0;  // added to the header's CRC byte
};

struct Td0Options {
    bool advanced = false;  // "td": the rest compressed
    bool comment = false;
    std::string comment_text = "A test disk";
    std::uint8_t version = 0x15;
    std::uint8_t data_rate = 0;   // 0 250 kbps (360K), 2 500 kbps (1.44M)
    std::uint8_t drive_type = 1;  // 1 5.25", 4 3.5" high density
    bool end_mark = true;
};

Bytes make_td0(const std::vector<Td0Track>& tracks, const Td0Options& options = {});
// The tracks of a raw volume, each sector in the given encoding; -1 as
// Teledisk and libdsk choose: 1 (one pattern entry) for a sector of one
// repeated 2-byte word, else 2.  The notes allow several pattern entries
// in a sector, and the writer writes them for encoding 1 on any sector;
// the peers' readers (libdsk, floptool) read only one.
constexpr int td0_as_teledisk = -1;
std::vector<Td0Track> td0_tracks_of(const Bytes& volume, const PcGeometry& g, int encoding = 0);

// Teledisk's CRC-16: polynomial 0xA097, preset 0, bits from the top.
std::uint16_t teledisk_crc16(const std::uint8_t* data, std::size_t size);
// The body of a sector in encoding 1 or 2 (encoding 0: the bytes).
Bytes td0_encode_sector(const Bytes& data, int encoding);
// LZHUF as Teledisk's advanced compression uses it (no length in front).
Bytes lzhuf_compress(const Bytes& text);
