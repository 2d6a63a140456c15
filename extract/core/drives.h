// Images of many files: a hard disk's partitions (MBR, GPT, Apple partition
// map, RDB, AHDI), bare volumes of a drive's size (HFS, AmigaDOS, ProDOS),
// and CD-ROM images (ISO 9660 with its Joliet and Rock Ridge names, read
// through libarchive; a raw CD of 2352-byte sectors, cut to its 2048-byte
// user data; a Mac/PC hybrid's HFS side).  Each file on them that is a
// story or a disk image is a member, given with its path inside.
//
// The collection makes each member an input of its own (IMAGE:PATH); the
// classic form reads the best story of the image (take_from_drive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extract/extraction/extraction.h"
#include "extract/media/failure.h"

// One member: its name inside the image ("GAMES/ZORK1.DAT", with the
// partition's name before it when the drive has several) and its bytes.
struct DriveMember {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// What a file was taken for.
enum class DriveForm : std::uint8_t { none, partitioned, volume, iso, raw_cd };

struct DriveListing {
    DriveForm form = DriveForm::none;  // none: no drive, and nothing was given
    // Failure::none, or why the listing stopped (the members given before
    // it stand): a raw CD cut inside a sector, an ISO 9660 file system
    // libarchive cannot read, a file shrunk while it was read.
    Failed failure;
};

// Whether the file at path is a drive this reads; when it is, gives each
// member in the drive's order to `each` (one at a time: the bytes live for
// the call).  Nothing but the maps, directories and members is read.
// keep, when given, is asked of each member (its name and length) before
// its bytes are copied out: false passes over it.
using DriveKeep = std::function<bool(const std::string& name, std::int64_t length)>;
DriveListing list_drive_members(const std::string& path, const std::function<void(DriveMember&)>& each,
                                const DriveKeep* keep = nullptr);
// The same over bytes in memory (path names them in the failures).
DriveListing list_drive_bytes(const std::uint8_t* data, std::size_t size, const std::string& path,
                              const std::function<void(DriveMember&)>& each);

// Whether a file of a drive is copied out as a member: its first 64 bytes
// score as a story header, or the table of kinds takes it for a disk image
// by its name, size and first bytes; and it is at most member_limit bytes.
bool drive_member_wanted(const std::string& name, std::int64_t length, const std::uint8_t* head,
                         std::size_t got);
constexpr std::int64_t drive_member_limit = std::int64_t{64} << 20;

// The classic form: when the input in slot i of x is a drive whose files
// hold a story or a disk image, puts the best of them in its place (a
// story with a good checksum, then the better header, then the earlier;
// with no story, the first disk image), prints
//   Taking "GAMES/ZORK1.DAT" from game.iso.
// and returns true; fatal when the drive is a CD that cannot be read.  A
// drive with no such file is read as the file it is (false).
bool take_from_drive(Extraction& x, int i);
