// Reading an image slot at an offset: the two calls every reader positions
// its images with.

#include <cerrno>
#include <cstdio>

#include "extract/extraction/protocol.h"
#include "platform/files.h"

void seek_image(Extraction& x, int image, std::int64_t offset)
{
    if (offset < 0) fatal(Failure::cannot_read_input);
    errno = 0;
    if (!platform_seek(x.image_files[image], offset, SEEK_SET)) fatal_reading(x, image, offset);
}

void read_image(Extraction& x, int image, std::int64_t offset, void* buffer, std::int32_t length)
{
    seek_image(x, image, offset);
    errno = 0;
    if (length > 0 &&
        std::fread(buffer, static_cast<std::size_t>(length), 1, x.image_files[image]) != 1)
        fatal_reading(x, image, offset + length);
}
