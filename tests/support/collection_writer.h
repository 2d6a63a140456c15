// A mixed collection of games, as an archivist's folder holds one: a disk
// of every machine and wrapper, games over several disks named with each
// style of disk marker, zork1/zork2/zork3, a game with its blank save disk,
// a zip of two games, damaged and blank images and files that are no image.
// The tests of pelfry -l and --all, the demo and the benchmark write it.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

// Writes the collection into folder (which exists); story is the one story
// of the disks of every machine (the games of known releases are built).
// Returns the names written, sorted.
std::vector<std::string> write_mixed_collection(const std::string& folder, const Bytes& story);

// The smaller demo folder: games over two disks with markers, a zip of two
// games, a game with its blank save disk.
void write_demo_collection(const std::string& folder, const Bytes& story);

// The mixed collection with flux dumps besides: flux_dumps SuperCard Pro
// files of Commodore 64 disks (three turns of each track, the cells off
// and the speed drifting as a drive reads them), each its own story, for
// the benchmark's memory of the readers of large files.
void write_flux_collection(const std::string& folder, const Bytes& story, int flux_dumps);

// A version 5 game over two Commodore 64 disks, its images by disk.
std::vector<Bytes> two_disk_game(int release, std::uint32_t seed);

// The benchmark's collection: sets of every machine and kind in turn, a third
// of them zipped, a tenth over two disks named with markers, some damaged,
// some blank disks and files that are no image, each game its own story.
// Each set's images, in the order the classic form takes them, one line per
// set joined by tabs, go to manifest.
void write_bench_collection(const std::string& folder, int sets, const std::string& manifest);
