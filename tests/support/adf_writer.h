// Writes Amiga ADF disk images with a real Old File System (OFS) on them,
// as AmigaDOS lays it out, so that the Amiga tools (and unadf) can read them.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

constexpr int adf_blocks = 1760;
constexpr int adf_block_bytes = 512;
constexpr std::size_t adf_image_bytes = std::size_t{adf_blocks} * adf_block_bytes;  // 901120
constexpr int ofs_data_bytes = 488;  // a data block's bytes behind its 24-byte header

struct AdfFile {
    std::string name;  // at most 30 characters, in the root directory
    Bytes data;
    // The block of the file's first data block; its file header block is the
    // block before.  The data blocks follow one after another, with an
    // extension block after every 72 of them.  0: the first free run behind
    // the bitmap.
    int first_data_block = 0;
};

// The block of the first data block that puts the file's first byte at
// image offset 512 * block + 24.
constexpr int ofs_block_for_offset(std::size_t offset)
{
    return static_cast<int>((offset - 24) / adf_block_bytes);
}

// A whole 901120-byte image: boot block "DOS\0", root block at 880 with its
// hash table, bitmap at 881, then each file.  Throws std::invalid_argument
// when a file does not fit where it was asked to go.
Bytes make_adf(const std::vector<AdfFile>& files, const std::string& volume_name = "Deadline");

// The number of blocks a file takes, its header block included.
int ofs_file_blocks(std::size_t size);
