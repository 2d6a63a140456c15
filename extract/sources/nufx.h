// ShrinkIt (NuFX) archives, the Apple II collections' own (.shk, .sdk), and
// the Binary II wrapper they travel in (.bxy, .bny): a pure reader over the
// archive's bytes that gives each record's disk image or data fork, decoded
// (uncompressed, LZW/1 or LZW/2 threads), one member at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/media/failure.h"

// The largest archive read (it is read whole into memory): a hard disk's
// 32 MiB of blocks compress to less.
constexpr std::size_t nufx_archive_limit = std::size_t{64} << 20;

// Whether the first bytes are a NuFX archive's master header ("NuFile",
// alternate bytes with their top bit set), or a Binary II entry's header
// (0A 47 4C, ID byte 02 at 0x12).
bool nufx_signature(const std::uint8_t* head, std::size_t length);
bool binary2_signature(const std::uint8_t* head, std::size_t length);

struct NufxMember {
    std::string name;  // the record's path, its separator turned into '/'
    bool disk = false;  // a disk image (512-byte blocks in ProDOS order), else a data fork
    std::vector<std::uint8_t> bytes;
};

// Calls member(context, m) for each record that holds a disk image or a
// data fork, in the archive's order, and each plain file of a Binary II
// archive; a false return stops the walk.  Failure::none when every record
// was read; cannot_read_archive when the archive's own structure does not
// hold (cut short, fields past the file); member_damaged (its compressed
// data does not decode to its length) or member_method_unsupported (a
// thread in Huffman squeeze, compress, deflate or bzip2) with the record's
// name in *member.  A member decodes to at most 32 MiB (a disk of 65535
// blocks) or 16 MiB (a ProDOS file), more is member_damaged; and to at most
// 1032 times its bytes in the archive and 64 KiB, all of them together to
// 4 GiB - 1, more is member_too_large.
using NufxMemberFn = bool (*)(void* context, const NufxMember& m);
Failure read_nufx(const std::uint8_t* data, std::size_t size, NufxMemberFn member, void* context,
                  std::string* failed_member);
