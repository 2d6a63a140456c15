// Container images: disk image formats that hold a machine's disk in another
// shape (bit-level tracks, sector lists with status, headers, other sector
// orders) and are converted, before any reader runs, into the bare image that
// the machine's reader takes.
//
// A converter is a pure function over the container's bytes: it writes the
// bare image into `out.image` and never prints.  The driver reads the whole
// container into memory (at most its kind's size_limit bytes), calls the
// converter, puts the bare image into the input's slot as a temporary
// stream, prints one line saying what was made, and then prints the
// converter's warnings.  Sectors that the container marks as damaged are
// listed in `out.damage`: the core prints each one's warning when the story
// is copied from it, so that damage elsewhere on the disk says nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extract/media/bare_image.h"
#include "extract/media/failure.h"
#include "extract/media/sector_map.h"

// The size limit of a container kind unless its row says otherwise
// (ImageKind::size_limit).  No sector or bit-level floppy image of these
// machines comes near it: bit-level Apple II images are about 250 KiB, a
// 2.88 MB PC disk in ImageDisk form a little more than 2.88 MB.
constexpr std::size_t container_size_limit = 8u << 20;
// The largest ProDOS volume: 65535 blocks of 512 bytes (a hard disk's
// .hdv or 2MG).
constexpr std::size_t prodos_volume_size_limit = 65535u * 512u;

// A stretch of the bare image that the container marked as damaged, and the
// whole line to print on standard error when the story is copied from it,
// e.g. "Warning: track 3 sector 7 is marked damaged in the image (error code 05).".
struct ImageDamage {
    std::int64_t offset;
    std::int32_t length;
    std::string warning;
};

struct ConvertOutput {
    std::vector<std::uint8_t> image;     // the bare image
    const char* made = "";              // what it is, for the transcript: "a sector image"
    std::vector<ImageDamage> damage;     // in any order
    std::vector<std::string> warnings;   // whole lines, printed right after conversion
    // The bare image made, when a layout or converter says (a WOZ can hold
    // a 13-sector disk, a flux dump any machine's); null: the one of the
    // container's row.  The machine that claims it reads it.
    const BareImage* read_as = nullptr;
    // Set by the caller when the disk's map is wanted: the layouts then
    // record every sector they place in `map` (and a flux dump's tracks are
    // read turn by turn, for each sector's count of clean turns).
    bool keep_map = false;
    std::vector<MapSector> map;
    // Set by the caller where the container's bytes are its file mapped
    // into memory: a converter may call it with a stretch of them that it
    // has read and will not read again soon, so that their pages leave the
    // resident set (a later read reads them in again).  Null: nothing to do.
    std::function<void(std::size_t offset, std::size_t length)> done_with;
};

// Returns Failure::none when the conversion succeeded, else the failure the
// run ends with (as a rule Failure::bad_format).  On failure `out` may hold
// anything.
using ImageConverter = Failure (*)(const std::uint8_t* data, std::size_t size, ConvertOutput& out);
