// cpmtools' TRS-80 Model 4 definitions as the tests use them.
//
// The Model 4's two-sided 48-tpi CP/M disks fill side 0 and then side 1,
// each from the outside in; cpmtools writes their logical tracks one after
// another.  The disk as a drive reads it (and an image keeps it) holds
// both sides of each cylinder in turn: logical track t is on cylinder
// t mod cylinders, side t div cylinders.
//
// libdsk, through which cpmtools opens an image, takes the disk's geometry
// from its sector 0 when a definition names no libdsk format.  On a disk
// without system tracks sector 0 is the directory's first sector, and once
// a file's entry lies there libdsk reads it as an Amstrad disk
// format record (the entry 00 'F' '1' ... as 49 cylinders of two sides of
// 32 sectors), so that cpmtools puts every file written after the first by
// that guess: a track further on, then two.  The Model 4 definitions
// without system tracks are given a libdsk format of their own geometry,
// one side of all their tracks, in the copy of the definitions the tests
// write and in the $HOME/.libdskrc of cpmtools' runs.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "support/files.h"

inline Bytes outout_as_cylinders(const Bytes& logical, std::size_t cylinders, std::size_t track_bytes)
{
    Bytes image(logical.size(), 0xE5);
    for (std::size_t t = 0; t < 2 * cylinders && (t + 1) * track_bytes <= logical.size(); ++t) {
        const std::size_t at = (t % cylinders * 2 + t / cylinders) * track_bytes;
        std::memcpy(image.data() + at, logical.data() + t * track_bytes, track_bytes);
    }
    return image;
}

// A line "#end" of cpmtools' diskdefs closes a definition the file means to
// close (its trsi ends so, and would run on into trsj).
inline bool diskdef_end_commented(const std::string& line) { return line == "#end"; }

struct FixedGeometry {
    const char* diskdef;
    int tracks, sectors, sector_bytes;
};
inline constexpr FixedGeometry model4_fixed_geometries[] = {
    {"trsj", 80, 10, 512}, {"trsl", 80, 10, 512},  {"trsn", 160, 10, 512},
    {"trst", 80, 6, 1024}, {"trsu", 80, 6, 1024}, {"trsv", 160, 6, 1024},
};

// Names a libdsk format in each of those definitions of a cleaned diskdefs
// text; returns the .libdskrc that defines the formats.
inline std::string fix_model4_geometries(std::string& diskdefs)
{
    std::string rc;
    for (const FixedGeometry& g : model4_fixed_geometries) {
        const std::string head = std::string("diskdef ") + g.diskdef + "\n";
        const std::size_t at = diskdefs.find(head);
        if (at == std::string::npos) continue;
        const std::string format = std::string("m4") + g.diskdef;
        diskdefs.insert(at + head.size(), "  libdsk:format " + format + "\n");
        rc += "[" + format + "]\ncylinders=" + std::to_string(g.tracks) + "\nheads=1\nsides=alt\nsectors=" +
              std::to_string(g.sectors) + "\nsecbase=1\nsecsize=" + std::to_string(g.sector_bytes) +
              "\ndatarate=DD\nrwgap=12\nfmtgap=23\n";
    }
    return rc;
}

// cpmtools' diskdefs as its tools take them: no comment or trailing blank
// on a line (its TRS-80 Model 4 definitions have both on their name lines),
// a commented "#end" made an end.
inline std::string cleaned_diskdefs(const Bytes& defs)
{
    std::string cleaned, line;
    for (const char c : std::string(reinterpret_cast<const char*>(defs.data()), defs.size())) {
        if (c != '\n') {
            line += c;
            continue;
        }
        line = diskdef_end_commented(line) ? "end" : line.substr(0, line.find('#'));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        cleaned += line + "\n";
        line.clear();
    }
    return cleaned;
}
