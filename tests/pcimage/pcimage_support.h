// Shared helpers of the ImageDisk and Teledisk tests: the volumes they
// convert and the conversion's result in one value.
#pragma once

#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "support/files.h"
#include "support/converted.h"
#include "support/imd_writer.h"

// A raw volume whose every sector differs, with some sectors of one
// repeated byte (which ImageDisk stores as one fill byte) and some of a
// repeated word (Teledisk's patterns).
Bytes sample_volume(const PcGeometry& g, std::uint32_t seed = 1);

// A conversion's damage as "offset+length: warning" lines, in offset order.
std::vector<std::string> damage_lines(const Converted& c);
