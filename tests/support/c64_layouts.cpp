#include "support/c64_layouts.h"

#include <stdexcept>

namespace c64_test {

namespace {

// Version 3, from track 4: sectors 0 to 15 of each track, the directory
// track giving its sectors 2 to 17 (512 sectors).
const std::vector<SectorRun> from_track_4 = {{4, 17, 0, 15}, {18, 18, 2, 17}, {19, 35, 0, 15}};
// Release B: from track 5, 16 sectors a track, tracks 17 and 18 left out
// (464 sectors).
const std::vector<SectorRun> without_17_18 = {{5, 16, 0, 15}, {19, 35, 0, 15}};
// Releases C to H: from track 5, 17 sectors a track, track 17 left out and
// sectors 2 to 18 of the directory track (510 sectors).
const std::vector<SectorRun> without_17 = {{5, 16, 0, 16}, {18, 18, 2, 18}, {19, 35, 0, 16}};

// Disk 1 of versions 4 and 5: every sector from the start track up to the
// last story sector, but sector 0 of track 18.
const std::vector<SectorRun> track_3_to_19_10 = {  // 344 sectors
    {3, 17, 0, 20}, {18, 18, 1, 18}, {19, 19, 0, 10}};
const std::vector<SectorRun> track_3_to_11_6 = {{3, 10, 0, 20}, {11, 11, 0, 6}};  // 175
const std::vector<SectorRun> track_5_to_21_14 = {  // 344
    {5, 17, 0, 20}, {18, 18, 1, 18}, {19, 20, 0, 18}, {21, 21, 0, 14}};
const std::vector<SectorRun> track_5_to_13_6 = {{5, 12, 0, 20}, {13, 13, 0, 6}};  // 175

// Disk 2: every sector but sector 0 of track 18 (682), and for some
// releases not sector 0 of track 20 either (681).
const std::vector<SectorRun> whole_disk = {
    {1, 17, 0, 20}, {18, 18, 1, 18}, {19, 24, 0, 18}, {25, 30, 0, 17}, {31, 35, 0, 16}};
const std::vector<SectorRun> whole_disk_but_20_0 = {
    {1, 17, 0, 20},  {18, 18, 1, 18}, {19, 19, 0, 18}, {20, 20, 1, 18},
    {21, 24, 0, 18}, {25, 30, 0, 17}, {31, 35, 0, 16}};

} // namespace

std::vector<D64Place> places_of(const std::vector<SectorRun>& runs)
{
    std::vector<D64Place> places;
    for (const SectorRun& r : runs)
        for (int t = r.first_track; t <= r.last_track; ++t)
            for (int s = r.first_sector; s <= r.last_sector; ++s) places.push_back({t, s});
    return places;
}

const std::vector<Release> releases = {
    {3, '1', {0xF5, 0x60, 0x20, 0xF7, 0x1F, 0x20}, from_track_4, {}},
    {3, '2', {0x00, 0xD0, 0xF5, 0x60, 0x20, 0xF9}, from_track_4, {}},
    {3, 'A', {0xA0, 0x03, 0x20, 0x7B, 0x27, 0xA9}, from_track_4, {}},
    {3, 'B', {0x0F, 0xA8, 0xA6, 0x78, 0x20, 0xBA}, without_17_18, {}},
    {3, 'C', {0xFF, 0xA2, 0x0F, 0x20, 0xC9, 0xFF}, without_17, {}},
    {3, 'D', {0xDD, 0x27, 0x09, 0x30, 0x99, 0xF0}, without_17, {}},
    {3, 'E', {0xFF, 0xA2, 0x00, 0xC9, 0x0A, 0x90}, without_17, {}},
    {3, 'F', {0xA2, 0xEF, 0xA0, 0x27, 0xA9, 0x01}, without_17, {}},
    {3, 'G', {'i', 'n', 'u', 'e', '.', '\r'}, without_17, {}},
    {3, 'H', {'E', 'T', 'U', 'R', 'N', ']'}, without_17, {}},
    {4, 'A', {0xDD, 0x30, 0x2D, 0xF0, 0x05, 0xCA}, track_3_to_19_10, whole_disk},
    {4, 'B', {0x2A, 0x29, 0x7F, 0xC9, 0x0D, 0xF0}, track_3_to_19_10, whole_disk},
    {4, 'L', {0x02, 0x69, 0x20, 0xA2, 0x06, 0xDD}, track_3_to_11_6, whole_disk_but_20_0},
    {5, 'A', {0x01, 0xD0, 0x08, 0xA9, 0x12, 0x8D}, track_5_to_21_14, whole_disk},
    {5, 'C', {0x20, 0x73, 0x2F, 0xA6, 0x7C, 0xCA}, track_5_to_13_6, whole_disk_but_20_0},
    {5, 'E', {0xA5, 0x42, 0x88, 0x91, 0x3F, 0xA9}, track_5_to_13_6, whole_disk_but_20_0},
    {5, 'H', {0x91, 0x3F, 0xA9, 0x00, 0x85, 0x3E}, track_5_to_13_6, whole_disk_but_20_0},
    {5, 'J', {0x38, 0xE9, 0x02, 0x91, 0x3F, 0xB0}, track_5_to_13_6, whole_disk_but_20_0},
};

const Release& release_of(int version, char letter)
{
    for (const Release& r : releases)
        if (r.version == version && r.letter == letter) return r;
    throw std::invalid_argument("no such interpreter release");
}

Game lay_game(const Release& release, const Bytes& story, const Signature* signature,
              std::uint32_t seed)
{
    D64Disk one = new_d64(seed);
    d64_put_signature(one, release.version, signature ? *signature : release.signature);
    Game game;
    game.laid = d64_lay_story(one, places_of(release.disk1), story);
    if (!release.disk2.empty()) {
        D64Disk two = new_d64(seed + 1);
        game.laid = d64_lay_story(two, places_of(release.disk2), story, game.laid);
        game.disk2 = d64_finish(two);
    }
    game.disk1 = d64_finish(one);
    return game;
}

RunResult run_on_disks(const ScratchDir& dir, const std::vector<Bytes>& disks,
                       const std::string& output)
{
    std::vector<std::string> args;
    for (std::size_t i = 0; i < disks.size(); ++i) {
        std::string name = "side" + std::to_string(i + 1) + ".d64";
        write_file(dir.file(name), disks[i]);
        args.push_back(name);
    }
    args.push_back(output);
    return run_pelfry(args, dir.path());
}

} // namespace c64_test
