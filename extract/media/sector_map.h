// The sector map of an image: one record for each sector a layout placed
// (or found missing), kept beside the bare image only when a map of the
// disk was asked for (ConvertOutput::keep_map), so that an ordinary read
// pays nothing for it.  A record is compact: where the sector lies on the
// disk (cylinder, head, its number and its place in the track's physical
// order), how many bytes it holds, where they went in the bare image, how
// it was read, and for a flux dump how many turns read it cleanly.
//
// The drawing (maps/) and the collection's report read these records and
// the stretches of the bare image the story was copied from; nothing here
// knows how they are drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/media/tracks.h"

// What a sector of the map shows.
enum class MapState : std::uint8_t {
    good,     // read cleanly
    damaged,  // read with a checksum error, or marked by the image's error bytes
    missing,  // never found on the track
    blank,    // read cleanly and formatted: every byte the same value
};

struct MapSector {
    std::int16_t cylinder = 0;
    std::int8_t head = 0;
    std::int16_t sector = 0;  // its number as the disk numbers it
    // Its place among the track's sectors as they pass under the head; a
    // sector never found comes after those found, by number.
    std::int16_t order = 0;
    std::int32_t size = 0;        // bytes
    std::int64_t offset = -1;     // where its bytes lie in the bare image, -1: nowhere
    MapState state = MapState::good;
    // For a flux dump: the turns read (0: no turns, the image has none) and
    // how many of them read the sector cleanly with the bytes kept.
    std::uint8_t turns = 0;
    std::uint8_t clean_turns = 0;
};

// A stretch of a bare image the story's bytes were copied from.
struct StorySpan {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t story_offset = 0;  // where in the story its first byte went
};

// Everything drawn of one image.
struct ImageMap {
    std::string name;  // the image as given (a member's name once unwrapped)
    std::string kind;  // what it is: "WOZ image", "Apple ][ disk image"
    // True when the sectors are the tracks' own; false for a bare image
    // drawn as its 256-byte blocks (a story file, a raw image).
    bool tracks = false;
    // Blocks past this many are not drawn (a raw image of a hard disk).
    bool cut = false;
    std::vector<MapSector> sectors;
    std::vector<StorySpan> story;  // in the order copied
};

// The map's state of a sector read as `s` (null: none found), blank when
// every byte of a clean read is one value.
MapState map_state_of(const Sector* s);

// The record of the sector numbered `number` on a track at (cylinder, head)
// that gave `s` (null: none), its bytes at `offset` in the bare image; its
// order its place in `track`'s sectors (null: the track was not there).
MapSector map_sector(int cylinder, int head, int number, const SectorTrack* track, const Sector* s,
                     std::int64_t offset, std::size_t bytes);

// Whether the sector's bytes hold any of the story's.
bool holds_story(const MapSector& s, const std::vector<StorySpan>& story);

// The lowest count of clean turns over the story's sectors of the maps;
// -1 when no story sector has turns (no flux input, or no story).
int story_confidence(const std::vector<ImageMap>& maps);

// Marks blank every good sector whose bytes in the bare image are all one
// value (a layout that fills its sectors after placing them cannot say).
void mark_blank_sectors(std::vector<MapSector>& sectors, const std::vector<std::uint8_t>& image);

// The most blocks a bare image is drawn with (16 MiB of 256-byte blocks).
constexpr std::size_t map_block_limit = 65536;
constexpr std::size_t map_block_bytes = 256;
