// D64 images of Commodore 1541 disks, for the Commodore 64 tests.
//
// Written from the 1541's disk format: 35 tracks numbered from 1, stored one
// after another, each of 256-byte sectors numbered from 0.  The drive packs
// more sectors onto the longer outer tracks (21 on tracks 1-17, 19 on 18-24,
// 18 on 25-30, 17 on 31-35), 683 sectors in all.  Track 18 is the directory
// track: sector 0 holds the block availability map (BAM) with the disk's
// name, sector 1 the first directory sector.
//
// Infocom's disks keep the story outside the directory, on sectors that the
// interpreter release of the disk knows; the layout helpers below list those
// sectors in story order, so a test can lay a story over them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

constexpr int d64_tracks = 35;
constexpr std::size_t d64_sector_bytes = 256;
constexpr std::size_t d64_image_bytes = 174848;

struct D64Place {
    int track;
    int sector;
};

int d64_sectors_on_track(int track);  // 0 outside tracks 1 to 35
// Byte offset of a sector in the image; throws for a place not on the disk.
std::size_t d64_offset(D64Place place);

struct D64Disk {
    Bytes image;             // d64_image_bytes
    std::vector<bool> used;  // per sector, in image order: allocated in the BAM
    std::string name;        // disk name, up to 16 PETSCII bytes
    std::string id_field;    // up to 5 bytes: two ID characters, 0xA0, DOS type "2A"
};

// A formatted disk whose sectors all hold filler bytes from fill_seed, so
// that any sector read by mistake shows in the extracted story.
D64Disk new_d64(std::uint32_t fill_seed, const std::string& name = "INFOCOM",
                const std::string& id_field = std::string("00\xA0" "2A"));
// Writes bytes into a sector from byte `at` on and marks the sector used.
void d64_put(D64Disk& disk, D64Place place, const std::uint8_t* bytes, std::size_t count,
             std::size_t at = 0);
void d64_mark_used(D64Disk& disk, D64Place place);
Bytes d64_sector(const Bytes& image, D64Place place);
// Writes the BAM (and an empty first directory sector) and returns the image.
Bytes d64_finish(D64Disk& disk);

// Where an Infocom interpreter keeps the six code bytes that tell its
// release: sector 11 of track 2 for the version-3 and version-4
// interpreters, sector 14 of track 2 for version 5.
D64Place d64_signature_place(int story_version);
void d64_put_signature(D64Disk& disk, int story_version, const std::array<std::uint8_t, 6>& bytes);

// Version-3 games (one disk): from the start track on, the first
// sectors_used sectors of each track; the directory track gives its sectors
// from sector 2 on, and the layout can leave out tracks 17 and 18.
struct C64OneDiskLayout {
    int start_track;
    bool skip_track_17;
    bool skip_track_18;
    int sectors_used;
};
std::vector<D64Place> one_disk_story_places(const C64OneDiskLayout& layout);

// Version-4 and version-5 games (two disks): disk 1 from sector 0 of the
// start track up to the last story sector, disk 2 from track 1 to the end;
// sector 0 of track 18 on neither disk, and on disk 2 of some releases not
// sector 0 of track 20 either.
std::vector<D64Place> disk1_story_places(int start_track, D64Place last);
std::vector<D64Place> disk2_story_places(bool skip_track_20);

// Lays story bytes from `from` on over the places, a sector each, until
// the places or the story run out; returns where the story stopped.
std::size_t d64_lay_story(D64Disk& disk, const std::vector<D64Place>& places, const Bytes& story,
                          std::size_t from = 0);
