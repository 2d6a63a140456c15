// Images of many files as a collection reads them: a hard disk's partitions
// (MBR, GPT, Apple partition map, RDB, AHDI) and bare volumes of a drive's
// size (HFS, AmigaDOS, ProDOS), each file that is a story or a disk image
// an input of its own, named IMAGE:PATH; and any other file carved for every
// story it holds, each named FILE@OFFSET.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One member: its name inside the image ("GAMES/ZORK1.DAT", with the
// partition's name before it when the drive has several) and its bytes.
struct DriveMember {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Whether the file is a drive this reads; when it is, gives each member in
// the drive's order to `each` (one at a time: the bytes live for the call)
// and returns true.  Nothing but the maps, directories and members is read.
bool list_drive_members(const std::string& path, const std::function<void(DriveMember&)>& each);
