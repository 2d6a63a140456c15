// Disk file systems: from a bare image to the files on it.
//
// A lister reads a file system's directory and each file's own allocation
// (block lists, chains, FAT clusters, extents) and describes every file as
// the runs of image bytes that hold its data, in the file's order.  It never
// copies a file: the story is copied from the image through the runs, so a
// damaged sector inside a file's allocation is met (and warned of) exactly
// as when a reader copies it from its own layout.
//
// A lister is a pure function over the image bytes.  Every walk is bounded
// by the disk's size (a chain that loops or leaves the disk ends the file
// there, marked truncated), so no image makes it hang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/failure.h"

// length bytes of the file at offset of the image, or, at zero_run, length
// bytes of zeros that the disk keeps no block for.
struct FileRun {
    std::int64_t offset;
    std::int32_t length;
};

// The offset of a run of zeros: ProDOS writes a block of a file that holds
// only zeros as block number 0 in its index (a sparse file), and reads it
// back as 512 zeros.
constexpr std::int64_t zero_run = -1;

struct DiskFile {
    std::string name;           // as the directory spells it (path with '/' in a tree)
    std::int64_t length = 0;    // the length the directory gives (bytes)
    std::vector<FileRun> runs;  // the data in order (zero_run: zeros); their lengths add up to at most `length`
    bool truncated = false;     // the allocation ended (or was damaged) before `length` bytes
    // Stretches of the image inside the file's allocation that the lister
    // found broken (an OFS data block whose header fails, a CBM sector whose
    // link is lost), each with the warning for when the story is copied
    // from it; in any order.
    std::vector<ImageDamage> damage;
};

// Returns Failure::none when the image holds this file system (files may
// still be empty), else Failure::bad_format (the lister says why beside each
// return: "no AmigaDOS boot block").  The files come in directory order.
using FileSystemLister = Failure (*)(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);

struct FileSystem {
    const char* name;  // for the transcript: "the FAT file system"
    FileSystemLister list;
};
