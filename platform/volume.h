// Raw access to the volume in a floppy drive, for the IBM PC boot disk
// reader.  The reader relies on five operations: open a drive letter, lock,
// read the next 4096-byte block, unlock and close.  Tests replace the table
// volume_ops with a fake volume.
#pragma once

#include <cstddef>

constexpr std::size_t volume_block_size = 4096;

struct Volume;

struct VolumeOps {
    Volume* (*open)(char drive);                    // null when the drive cannot be opened
    void (*lock)(Volume* volume);                   // result ignored
    bool (*read_block)(Volume* volume, void* block);  // the next 4096 bytes, all or fail
    void (*unlock)(Volume* volume);                 // result ignored
    void (*close)(Volume* volume);
};

// The system's own volume calls (volume_posix.cpp or volume_win.cpp).
extern const VolumeOps system_volume_ops;
// The operations in force; the reader calls only these.
extern VolumeOps volume_ops;

// The device path that names the drive's volume, or null when the letter
// names no device on this system.
const char* volume_device_path(char drive);
