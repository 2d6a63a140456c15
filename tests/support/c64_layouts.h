// Games laid out on Commodore 64 D64 images the way each Infocom interpreter
// release expects them: the releases as the disks have them, for the C64
// tests and the fuzz seeds.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "support/d64_writer.h"
#include "support/files.h"
#include "support/run.h"

namespace c64_test {

using Signature = std::array<std::uint8_t, 6>;

// A run of a disk's sectors in story order: sectors first_sector to
// last_sector of each track from first_track to last_track.
struct SectorRun {
    int first_track;
    int last_track;
    int first_sector;
    int last_sector;
};
// The places of the runs' sectors, one run after the other.
std::vector<D64Place> places_of(const std::vector<SectorRun>& runs);

// One Infocom interpreter release for the Commodore 64: six bytes of its
// code, and the sectors that hold the story, counted by hand from the
// release's layout.
struct Release {
    int version;
    char letter;
    Signature signature;
    std::vector<SectorRun> disk1;
    std::vector<SectorRun> disk2;  // none for version 3
};

extern const std::vector<Release> releases;
const Release& release_of(int version, char letter);

struct Game {
    Bytes disk1;
    Bytes disk2;
    std::size_t laid;  // story bytes the disks took
};

// Disk 1 with the signature (the release's own unless given) and the story
// over the release's sectors; disk 2, for two-disk releases, with the rest.
Game lay_game(const Release& release, const Bytes& story, const Signature* signature = nullptr,
              std::uint32_t seed = 100);

// Writes the images as side1.d64, side2.d64, ... and runs pelfry with them
// and the output name.
RunResult run_on_disks(const ScratchDir& dir, const std::vector<Bytes>& disks,
                       const std::string& output);

} // namespace c64_test
