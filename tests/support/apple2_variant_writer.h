// Apple II images in the shapes other than the DOS-order sector image, for
// the tests: ProDOS-order sector images (.po) and 2MG images.
//
// Written from the disks' physical layout: a track holds physical sectors 0
// to 15; DOS 3.3 stores logical sector d of a track at physical sector
// {0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15}[d], ProDOS its
// k-th sector (half k % 8 of a 512-byte block) at physical sector
// {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15}[k].  An image in an
// order stores a track's sectors in that order's logical sequence.
//
// A 2MG image is a header (64 bytes as a rule) with little-endian fields:
// "2IMG", creator, header length (16 bits), version (16 bits), image format
// (32 bits: 0 DOS order, 1 ProDOS order, 2 nibbles), flags, ProDOS block
// count, data offset, data length, comment offset and length, creator data
// offset and length, 16 reserved bytes; the disk's data; an optional comment.
#pragma once

#include <cstdint>
#include <string>

#include "support/files.h"

// The ProDOS-order image of the same disk as a DOS-order sector image.
Bytes prodos_order_of(const Bytes& dos_order);
// And back.
Bytes dos_order_of(const Bytes& prodos_order);

struct TwoMgOptions {
    std::uint32_t format = 0;                  // 0 DOS, 1 ProDOS, 2 nibbles
    std::uint16_t header_length = 64;          // also where the data goes unless data_at is set
    std::int64_t data_offset = -1;             // field value; -1: where the data is put
    std::int64_t data_length = -1;             // field value; -1: the data's size
    std::int64_t data_at = -1;                 // where the data is put; -1: header_length
    std::uint32_t blocks = 0;                  // ProDOS block count field
    std::string comment;                       // put right after the data
    std::string creator = "PLFY";
};

// A 2MG image of `disk` (the disk's bytes in the order the format says).
Bytes make_2mg(const Bytes& disk, const TwoMgOptions& options = {});
