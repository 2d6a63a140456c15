// IBM PC boot disks read straight from a floppy drive.
//
// The MS-DOS releases boot from their own disk and keep the story in one
// piece from volume byte 24576 on.  The volume is read from its first byte
// in blocks of 4096 bytes; no geometry is asked for.  Blocks 0 to 5 hold the
// boot code and interpreter and are dropped; blocks 6 to 37 (131072 bytes,
// as much as a version 3 story can hold) go to a temporary file, from which
// the story is extracted as from any file holding it in one piece.
//
// An image file of such a disk (.IMG, .IMA, or a converted ImageDisk or
// Teledisk image) is the same volume, byte for byte, and is read through the
// same five operations from its first byte.

#include <cerrno>
#include <cstdio>

#include "extract/extraction/protocol.h"
#include "extract/readers/readers.h"
#include "platform/files.h"
#include "platform/volume.h"

namespace {

constexpr int first_story_block = 6;   // volume byte 24576
constexpr int blocks_to_read = 38;     // blocks 0 to 37
// The temporary file is the extraction's scratch stream: slot 0 holds an
// image file.
constexpr int temp_image = scratch_image;

// An image file as a volume: the handle is slot 0's stream itself, read from
// its first byte.  Its open is open_volume's, which knows the extraction.
std::FILE* file_stream(Volume* volume) { return reinterpret_cast<std::FILE*>(volume); }

Volume* file_open(char) { return nullptr; }
void file_lock(Volume*) {}
bool file_read_block(Volume* volume, void* out)
{
    return std::fread(out, volume_block_size, 1, file_stream(volume)) == 1;
}
void file_unlock(Volume*) {}
void file_close(Volume*) {}  // slot 0 is closed with the other files

const VolumeOps file_volume_ops{file_open, file_lock, file_read_block, file_unlock, file_close};

Volume* open_volume(Extraction& x, const VolumeOps& ops, char drive)
{
    if (&ops != &file_volume_ops) return ops.open(drive);
    if (!platform_seek(x.image_files[0], 0, SEEK_SET)) return nullptr;
    return reinterpret_cast<Volume*>(x.image_files[0]);
}

// The drive is given back (unlocked, closed) on every way out of the
// reader, a failure included.  The messages of a failed read or write end
// in a line break of their own, so an empty line follows them on standard
// error.
struct HeldVolume {
    const VolumeOps& ops;
    Volume* volume;
    bool locked = false;
    HeldVolume(const VolumeOps& o, Volume* v) : ops(o), volume(v) {}
    HeldVolume(const HeldVolume&) = delete;
    HeldVolume& operator=(const HeldVolume&) = delete;
    ~HeldVolume()
    {
        if (locked) ops.unlock(volume);
        ops.close(volume);
    }
};

} // namespace

void extract_ibm_drive(Extraction& x, int)
{
    const bool from_file = x.image_files[0] != nullptr;
    const VolumeOps& ops = from_file ? file_volume_ops : volume_ops;
    char drive = !x.image_info[0].name.empty() ? x.image_info[0].name[0] : 'A';
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    errno = 0;
    Volume* volume = open_volume(x, ops, drive);
    if (volume == nullptr)
        fatal_about(Failure::cannot_open_image, x.image_info[0].name,
                    system_reason(errno, "cannot be opened as a drive"));
    HeldVolume held{ops, volume};

    x.image_files[temp_image] = platform_temporary_stream();
    if (x.image_files[temp_image] == nullptr) fatal(Failure::cannot_open_temporary);
    std::FILE* temp = x.image_files[temp_image];

    ops.lock(volume);
    held.locked = true;
    unsigned char block[volume_block_size];
    for (int n = 0; n < blocks_to_read; ++n) {
        if (!ops.read_block(volume, block)) fatal(Failure::drive_read_failed);
        if (n >= first_story_block && std::fwrite(block, sizeof block, 1, temp) != 1)
            fatal(Failure::drive_write_failed);
    }
    // A full disk may show only when the last blocks leave the stream's
    // buffer; it is the same failure as a refused write.
    if (std::fflush(temp) != 0) fatal(Failure::drive_write_failed);

    // The sectors a converted image (ImageDisk, Teledisk) marked damaged,
    // at their places in the temporary file, from which the story is
    // copied.
    const std::int64_t kept_from = std::int64_t{first_story_block} * volume_block_size;
    const std::int64_t kept_to = std::int64_t{blocks_to_read} * volume_block_size;
    for (const ImageDamage& d : x.image_damage[0])
        if (d.offset < kept_to && d.offset + d.length > kept_from)
            x.image_damage[temp_image].push_back({d.offset - kept_from, d.length, d.warning});

    // For a map: the temporary file is the image's volume from byte 24576.
    if (from_file) trace_scratch(x, 0, kept_to - kept_from, 0, kept_from);

    check_story_header(x, temp_image, 0);  // the only candidate
    seek_image(x, temp_image, 0);
    begin_story(x, 0);
    while (x.story_remaining > 0) copy_story_block(x, temp_image);
    report_checksum(x);
}
