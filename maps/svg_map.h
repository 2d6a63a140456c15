// The sector map of a game's images as one SVG: a panel for each image, a
// row for each track (cylinder and head) with a cell for each sector in
// the track's physical order, wide as the sector's bytes; an image without
// tracks as its 256-byte blocks in rows of 16.  Each cell has the class of
// its state (good, damaged, missing, blank) and `story` when the story's
// bytes come from it, and a <title> that says so in words.  The drawing is
// self-contained (its style inline, no fonts, scripts or images from
// outside), scales to the width of its window, and marks damaged and
// missing sectors with a pattern as well as a colour.
#pragma once

#include <string>
#include <vector>

#include "extract/media/sector_map.h"

// What the captions say of the story the images gave.
struct MapStory {
    bool have_story = false;
    unsigned release = 0;
    std::string serial;   // six characters
    std::string verdict;  // "good", "bad checksum", "no story", "error: ..."
};

// The whole SVG document (with its XML declaration).
std::string svg_document(const std::vector<ImageMap>& maps, const MapStory& story);
// The same drawing as an <svg> element to put inside an HTML page.
std::string svg_element(const std::vector<ImageMap>& maps, const MapStory& story);

// A cell's <title>: "cylinder C head H sector S: STATE", and for a flux
// dump ", read cleanly in K of N revolutions"; a block of a bare image
// "block K: STATE".
std::string map_cell_title(const ImageMap& map, const MapSector& s);
// The word of a state: "good", "damaged", "missing", "blank".
const char* map_state_word(MapState s);
// How many of the story's sectors are damaged or missing.
int damaged_story_sectors(const ImageMap& map);
