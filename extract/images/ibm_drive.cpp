// IBM PC boot disks read straight from a floppy drive.
//
// The MS-DOS releases boot from their own disk and keep the story in one
// piece from volume byte 24576 on.  The volume is read from its first byte
// in blocks of 4096 bytes; no geometry is asked for.  Blocks 0 to 5 hold the
// boot code and interpreter and are dropped; blocks 6 to 37 (131072 bytes,
// as much as a version 3 story can hold) go to a temporary file, from which
// the story is extracted as from any file holding it in one piece.

#include <cstdio>

#include "extract/core/core.h"
#include "extract/images/readers.h"
#include "platform/files.h"
#include "platform/volume.h"

namespace {

constexpr int first_story_block = 6;   // volume byte 24576
constexpr int blocks_to_read = 38;     // blocks 0 to 37
constexpr int temp_image = 0;          // the temporary file's slot in image_files

unsigned char block[volume_block_size];

// A read or write that failed leaves no story to extract: the error is
// reported, the drive given back, and the run ends without success.
[[noreturn]] void stop_reading(Volume* volume, const char* message)
{
    report_error(message);
    volume_ops.unlock(volume);
    volume_ops.close(volume);
    close_all_files();
    pelfry_exit(1);
}

} // namespace

void extract_ibm_drive(char drive)
{
    Volume* volume = volume_ops.open(drive);
    if (volume == nullptr) fatal("Cannot open disk image");

    image_files[temp_image] = platform_tmpfile();
    if (image_files[temp_image] == nullptr) {
        volume_ops.close(volume);
        fatal("Cannot open temporary file");
    }
    std::FILE* temp = image_files[temp_image];

    volume_ops.lock(volume);
    for (int n = 0; n < blocks_to_read; ++n) {
        if (!volume_ops.read_block(volume, block))
            stop_reading(volume, "ReadFile(...) failed, stopping\n");
        if (n >= first_story_block && std::fwrite(block, sizeof block, 1, temp) != 1)
            stop_reading(volume, "fwrite(...) failed, stopping\n");
    }
    // A full disk may show only when the last blocks leave the stream's
    // buffer; it is the same failure as a refused write.
    if (std::fflush(temp) != 0) stop_reading(volume, "fwrite(...) failed, stopping\n");

    check_story_header(temp_image, 0);  // the only candidate
    seek_image(temp_image, 0);
    begin_story(0);
    while (story_remaining > 0) copy_story_block(temp_image);
    report_checksum();

    volume_ops.unlock(volume);
    volume_ops.close(volume);
}
