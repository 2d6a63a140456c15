// The whole-file header scan.  The generic extraction and the Amiga reader
// offer every byte offset of a file; users run them on whole-disk dumps and
// CD images, so the scan reads the file in large windows and judges each
// offset from memory.  Most offsets are dismissed by their version byte
// alone, most of the rest by a cheap bound on the points they could still
// reach; only the survivors are scored in full.  The outcome is that of
// offering each offset in turn to check_story_header.

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extract/core/core.h"
#include "platform/files.h"

namespace {

constexpr std::size_t window_size = 1 << 20;

// The best score rules 2 to 33 could still give, counting only the rules
// that hold for every version and fail for almost any byte soup.  The
// overlap penalty only lowers it further.
std::int32_t quick_bound(const std::uint8_t* h)
{
    std::int32_t lost = 0;
    if (h[hdr_flags1] > 7) lost += 10;
    if (header_word(h, hdr_release) >= 400) lost += 10;
    if (header_word(h, hdr_flags2) >= 0x0200) lost += 10;
    for (int field : {hdr_interpreter_number, hdr_screen_size, hdr_screen_width_units,
                      hdr_screen_height_units, hdr_font_size, hdr_default_colours,
                      hdr_stream3_width, hdr_standard_revision})
        if (header_word(h, field) != 0) lost += 10;
    return 1000 - lost;
}

// A version byte from 1 to 8 is worth 750 points; without it no candidate
// can reach 900.
inline bool plausible_version(std::uint8_t v) { return static_cast<std::uint8_t>(v - 1) < 8; }

// Offers the candidates at buf[0 .. count-1] (each with 64 bytes behind it)
// and returns the index of the last accepted one, or -1.
std::int64_t offer_window(const std::uint8_t* buf, std::size_t count)
{
    std::int64_t accepted = -1;
    auto consider = [&](std::size_t i) {
        const std::uint8_t* h = buf + i;
        const std::int32_t need = best_score > header_accept_score ? best_score
                                                                   : header_accept_score;
        if (quick_bound(h) < need) return;
        if (offer_header_bytes(h)) accepted = static_cast<std::int64_t>(i);
    };

    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    const __m128i seven = _mm_set1_epi8(7);
    for (; i + 16 <= count; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
        __m128i t = _mm_sub_epi8(x, one);
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, seven), t)));
        while (mask != 0) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            consider(i + bit);
            mask &= mask - 1;
        }
    }
#endif
    for (; i < count; ++i)
        if (plausible_version(buf[i])) consider(i);
    return accepted;
}

} // namespace

std::int64_t scan_story_headers(int image, std::int64_t first, std::int64_t last)
{
    if (first > last) return -1;

    auto* buf = static_cast<std::uint8_t*>(std::malloc(window_size));
    if (buf == nullptr) fatal("Cannot read input file");

    std::int64_t accepted = -1;
    std::int64_t pos = first;
    while (pos <= last) {
        // Bytes pos .. pos+want-1 hold the candidates pos .. pos+want-64.
        std::int64_t want = last + story_header_size - pos;
        if (want > static_cast<std::int64_t>(window_size))
            want = static_cast<std::int64_t>(window_size);
        const auto n = static_cast<std::size_t>(want);
        if (!platform_seek(image_files[image], pos, SEEK_SET) ||
            std::fread(buf, 1, n, image_files[image]) != n) {
            std::free(buf);
            fatal("Cannot read input file");
        }
        std::int64_t hit = offer_window(buf, n - (story_header_size - 1));
        if (hit >= 0) accepted = pos + hit;
        pos += want - (story_header_size - 1);
    }
    std::free(buf);
    return accepted;
}
