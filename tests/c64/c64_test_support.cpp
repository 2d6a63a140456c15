#include "c64_test_support.h"

#include <stdexcept>

namespace c64_test {

namespace {
constexpr D64Place none{0, 0};
constexpr C64OneDiskLayout two_disk{0, false, false, 0};
} // namespace

const std::vector<Release> releases = {
    {3, '1', {0xF5, 0x60, 0x20, 0xF7, 0x1F, 0x20}, {4, false, false, 16}, none, false},
    {3, '2', {0x00, 0xD0, 0xF5, 0x60, 0x20, 0xF9}, {4, false, false, 16}, none, false},
    {3, 'A', {0xA0, 0x03, 0x20, 0x7B, 0x27, 0xA9}, {4, false, false, 16}, none, false},
    {3, 'B', {0x0F, 0xA8, 0xA6, 0x78, 0x20, 0xBA}, {5, true, true, 16}, none, false},
    {3, 'C', {0xFF, 0xA2, 0x0F, 0x20, 0xC9, 0xFF}, {5, true, false, 17}, none, false},
    {3, 'D', {0xDD, 0x27, 0x09, 0x30, 0x99, 0xF0}, {5, true, false, 17}, none, false},
    {3, 'E', {0xFF, 0xA2, 0x00, 0xC9, 0x0A, 0x90}, {5, true, false, 17}, none, false},
    {3, 'F', {0xA2, 0xEF, 0xA0, 0x27, 0xA9, 0x01}, {5, true, false, 17}, none, false},
    {3, 'G', {'i', 'n', 'u', 'e', '.', '\r'}, {5, true, false, 17}, none, false},
    {3, 'H', {'E', 'T', 'U', 'R', 'N', ']'}, {5, true, false, 17}, none, false},
    {4, 'A', {0xDD, 0x30, 0x2D, 0xF0, 0x05, 0xCA}, two_disk, {19, 10}, false},
    {4, 'B', {0x2A, 0x29, 0x7F, 0xC9, 0x0D, 0xF0}, two_disk, {19, 10}, false},
    {4, 'L', {0x02, 0x69, 0x20, 0xA2, 0x06, 0xDD}, two_disk, {11, 6}, true},
    {5, 'A', {0x01, 0xD0, 0x08, 0xA9, 0x12, 0x8D}, two_disk, {21, 14}, false},
    {5, 'C', {0x20, 0x73, 0x2F, 0xA6, 0x7C, 0xCA}, two_disk, {13, 6}, true},
    {5, 'E', {0xA5, 0x42, 0x88, 0x91, 0x3F, 0xA9}, two_disk, {13, 6}, true},
    {5, 'H', {0x91, 0x3F, 0xA9, 0x00, 0x85, 0x3E}, two_disk, {13, 6}, true},
    {5, 'J', {0x38, 0xE9, 0x02, 0x91, 0x3F, 0xB0}, two_disk, {13, 6}, true},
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
    if (release.version <= 3) {
        game.laid = d64_lay_story(one, one_disk_story_places(release.one_disk), story);
    } else {
        // Version 4 stories start on track 3, version 5 stories on track 5.
        const int start_track = release.version == 4 ? 3 : 5;
        D64Disk two = new_d64(seed + 1);
        game.laid =
            d64_lay_story(one, disk1_story_places(start_track, release.last_on_disk1), story);
        game.laid = d64_lay_story(two, disk2_story_places(release.skip_track_20), story, game.laid);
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

std::string success_lines(int version, char letter, const Bytes& story, const std::string& size_line,
                          const std::string& checksum_line)
{
    std::string serial(story.begin() + 0x12, story.begin() + 0x18);
    return "Detected V" + std::to_string(version) + " interpreter '" + std::string(1, letter) +
           "'.\n" + "Story file release " + std::to_string((story[2] << 8) | story[3]) +
           " serial " + serial + ".\n" + size_line + "Writing story file...\n" + checksum_line;
}

std::string known_size(std::size_t bytes)
{
    return "Story file size is " + std::to_string(bytes) + " bytes.\n";
}

std::string assumed_size(std::size_t bytes)
{
    return "Story file size is unclear -- assuming " + std::to_string(bytes) + ".\n";
}

} // namespace c64_test
