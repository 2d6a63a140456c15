// Reading an image slot at an offset: the two calls every reader positions
// its images with.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "extract/extraction/protocol.h"
#include "platform/files.h"

namespace {

Extraction::ImageInMemory* in_memory(Extraction& x, int image)
{
    Extraction::ImageInMemory& m = x.image_memory[image];
    return m.of != nullptr && m.of == x.image_files[image] ? &m : nullptr;
}

// Maps the slot's stream whole, at most m.limit bytes, at its first seek:
// its readers' seeks and reads, and the file systems' listing of it, are
// then served from the one mapping (only the pages read are touched)
// instead of a seek and a read of the stream each, the system calls that
// were most of a small image's reading.  Where the stream cannot be
// mapped (no regular file, Windows) it stays a stream.
void read_in(Extraction& x, int image)
{
    std::FILE* f = x.image_files[image];
    Extraction::ImageInMemory& m = x.image_memory[image];
    m.may_keep = nullptr;
    // The slot's size as measured when it was opened (or made, for a
    // converted image); the mapping checks the file holds that much.
    const std::int64_t size = x.image_info[image].size;
    if (size <= 0 || size > m.limit) return;
    auto mapped = std::make_shared<MappedBytes>();
    if (std::fflush(f) == 0 && mapped->map(f, static_cast<std::size_t>(size))) {
        m.of = f;
        m.mapped = std::move(mapped);
        m.size = size;
        m.position = 0;
    }
}

} // namespace

void seek_image(Extraction& x, int image, std::int64_t offset)
{
    if (offset < 0) fatal(Failure::cannot_read_input);
    Extraction::ImageInMemory& kept = x.image_memory[image];
    if (kept.may_keep != nullptr && kept.may_keep == x.image_files[image]) read_in(x, image);
    if (Extraction::ImageInMemory* m = in_memory(x, image)) {
        m->position = offset;  // a seek past the end succeeds, as on a file
        return;
    }
    errno = 0;
    if (!platform_seek(x.image_files[image], offset, SEEK_SET)) fatal_reading(x, image, offset);
}

std::int64_t image_position(Extraction& x, int image)
{
    if (Extraction::ImageInMemory* m = in_memory(x, image)) return m->position;
    return platform_tell(x.image_files[image]);
}

void read_image_here(Extraction& x, int image, void* buffer, std::int32_t length)
{
    if (length <= 0) return;
    if (Extraction::ImageInMemory* m = in_memory(x, image)) {
        const std::int64_t at = m->position;
        const std::int64_t size = m->size;
        if (at > size || length > size - at) {
            m->position = size;  // what a short read leaves
            fatal_reading(x, image, at + length);
        }
        std::memcpy(buffer, m->mapped->data() + at, static_cast<std::size_t>(length));
        m->position = at + length;
        return;
    }
    const std::int64_t at = platform_tell(x.image_files[image]);
    errno = 0;
    if (std::fread(buffer, static_cast<std::size_t>(length), 1, x.image_files[image]) != 1)
        fatal_reading(x, image, at + length);
}

void read_image(Extraction& x, int image, std::int64_t offset, void* buffer, std::int32_t length)
{
    seek_image(x, image, offset);
    if (length <= 0) return;
    if (in_memory(x, image) != nullptr) {
        read_image_here(x, image, buffer, length);
        return;
    }
    errno = 0;
    if (std::fread(buffer, static_cast<std::size_t>(length), 1, x.image_files[image]) != 1)
        fatal_reading(x, image, offset + length);
}

void keep_image_in_memory(Extraction& x, int image, std::int64_t limit)
{
    Extraction::ImageInMemory& m = x.image_memory[image];
    m = Extraction::ImageInMemory{};
    m.may_keep = x.image_files[image];
    m.limit = limit;
}

const std::uint8_t* image_bytes_in_memory(Extraction& x, int image, std::int64_t& size)
{
    Extraction::ImageInMemory& kept = x.image_memory[image];
    if (kept.may_keep != nullptr && kept.may_keep == x.image_files[image]) read_in(x, image);
    const Extraction::ImageInMemory* m = in_memory(x, image);
    if (m == nullptr) return nullptr;
    size = m->size;
    return m->mapped->data();
}
