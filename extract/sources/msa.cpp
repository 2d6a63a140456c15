// Atari ST MSA images: the tracks of a disk, each optionally run-length
// encoded, become the raw ST image (sectors in order, side 0 before side 1
// of each track).
//
// The header is five big-endian words: the signature 0x0E0F, sectors per
// track, sides less one (0 or 1), the first and the last track held.  Each
// track of each side follows as a length word and that many bytes: the
// track's bytes as they are when the length is a whole track, else runs
// encoded as 0xE5, the byte, and a 16-bit count, with every other byte
// standing for itself.  Tracks before the first one held come out as zero
// bytes.
#include <cstring>

#include "extract/sources/converters.h"

namespace {

unsigned word_at(const std::uint8_t* p) { return unsigned{p[0]} << 8 | p[1]; }

constexpr Failure bad_format = Failure::bad_format;
constexpr unsigned max_sectors = 64;
constexpr unsigned max_tracks = 100;

} // namespace

Failure convert_msa(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    if (size < 10 || word_at(data) != 0x0E0F) return bad_format;
    const unsigned sectors = word_at(data + 2), sides = word_at(data + 4) + 1;
    const unsigned first = word_at(data + 6), last = word_at(data + 8);
    if (sectors == 0 || sectors > max_sectors || sides > 2 || first > last || last >= max_tracks)
        return bad_format;
    const std::size_t track_bytes = std::size_t{sectors} * 512;
    out.made = "a raw ST image";
    out.image.assign(std::size_t{last + 1} * sides * track_bytes, 0);

    std::size_t at = 10;
    for (unsigned track = first; track <= last; ++track) {
        for (unsigned side = 0; side < sides; ++side) {
            if (at + 2 > size) return bad_format;
            const std::size_t length = word_at(data + at);
            at += 2;
            if (length > size - at) return bad_format;
            const std::uint8_t* in = data + at;
            std::uint8_t* dest = out.image.data() + (std::size_t{track} * sides + side) * track_bytes;
            at += length;
            if (length == track_bytes) {
                std::memcpy(dest, in, track_bytes);
                continue;
            }
            std::size_t made = 0;
            for (std::size_t i = 0; i < length;) {
                if (in[i] != 0xE5) {
                    if (made == track_bytes) return bad_format;
                    dest[made++] = in[i++];
                    continue;
                }
                if (i + 4 > length) return bad_format;
                const std::size_t count = word_at(in + i + 2);
                if (count > track_bytes - made) return bad_format;
                std::memset(dest + made, in[i + 1], count);
                made += count;
                i += 4;
            }
            if (made != track_bytes) return bad_format;
        }
    }
    return Failure::none;
}
