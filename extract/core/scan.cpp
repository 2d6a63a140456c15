// The whole-file header scan.  The generic extraction and the Amiga reader
// offer every byte offset of a file; users run them on whole-disk dumps and
// CD images, so the scan reads the file sequentially in windows of a few
// hundred KiB and judges each offset from memory.
//
// Judging is a cascade of ever dearer tests, each a necessary condition for
// reaching the mark, so that a candidate dismissed early could never have
// been accepted:
//   1. a vector test over 64 neighbouring offsets at once: the version
//      byte must be 1 to 8 (750 points; without them nothing reaches 900),
//      and at least one of eleven ten-point rules that hold for every
//      version must hold (flags1, release, flags2 and eight words that must
//      be zero);
//   2. points surely lost, for a whole block of 16 in vectors when many of
//      its offsets passed step 1 (header_points_bound()'s rules, the table
//      rules, and the overlaps that need no sorting), else one by one:
//      header_points_bound(), then a floor on the overlap penalty,
//      header_overlap_floor();
//   3. offer_header_bytes(): the full score and the acceptance rule.
// The mark is the larger of 900 and best_score, since a candidate must reach
// both.  It only rises during a scan, so a test made with an older mark lets
// through a superset of what the current one would, and stage 3 decides.
// The outcome is that of offering each offset in turn to check_story_header.

#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#if defined(__SSE2__)
#include <emmintrin.h>
#define PELFRY_SCAN_SSE2 1
#endif
// The AVX2 code shares the SSE2 code's second step.
#if defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define PELFRY_SCAN_AVX2 1
#endif
#endif

#include "extract/core/core.h"
#include "extract/core/header_rules.h"
#include "platform/files.h"

namespace {

// Big enough that a read costs little beyond its copy, small enough that
// the window stays in the processor's cache between the copy and the scan.
constexpr std::size_t window_size = 256 * 1024;

constexpr std::int32_t full_score = 1000;

// The eleven ten-point rules of stage 1.  The release test is widened to
// "high byte at most 1" (release < 512), a superset of release < 400, so a
// failure counted there is a real one.
constexpr int cheap_rule_count = 11;

// A block of 16 offsets with more survivors of stage 1 than this is judged
// by the vector form of stage 2 first.
constexpr int few_survivors = 3;
constexpr int zero_words[] = {hdr_interpreter_number, hdr_screen_size, hdr_screen_width_units,
                              hdr_screen_height_units, hdr_font_size, hdr_default_colours,
                              hdr_stream3_width, hdr_standard_revision};

// How many of the eleven rules must hold for a candidate to reach need
// points at most 1000; more than eleven means none can.
int passes_needed(std::int32_t need)
{
    if (need > full_score) return cheap_rule_count + 1;
    return cheap_rule_count - (full_score - need) / 10;
}

std::int32_t current_need()
{
    return best_score > header_accept_score ? best_score : header_accept_score;
}

// The per-window state of the cascade: the candidates, the index of the last
// one accepted, and the mark.
struct Window {
    const std::uint8_t* buf;
    std::int64_t accepted = -1;
    std::int32_t need = current_need();
    int passes = passes_needed(need);
};

// Stages 2 and 3 for one offset that passed stage 1.
inline void consider(Window& w, std::size_t i)
{
    const std::uint8_t* h = w.buf + i;
    const std::int32_t bound = header_points_bound(h);
    if (bound < w.need || bound - header_overlap_floor(h) < w.need) return;
    if (offer_header_bytes(h)) {
        w.accepted = static_cast<std::int64_t>(i);
        w.need = current_need();
        w.passes = passes_needed(w.need);
    }
}

// Stage 1 for one offset, without vectors: for the tail of a window and for
// processors without SSE2.
inline bool cheap_rules_allow(const Window& w, const std::uint8_t* h)
{
    if (static_cast<std::uint8_t>(h[hdr_version] - 1) >= 8) return false;
    int held = 0;
    held += h[hdr_flags1] <= 7;
    held += h[hdr_release] <= 1;
    held += h[hdr_flags2] <= 1;
    for (int field : zero_words) held += (h[field] | h[field + 1]) == 0;
    return held >= w.passes;
}

void scan_scalar(Window& w, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < count; ++i)
        if (cheap_rules_allow(w, w.buf + i)) consider(w, i);
}

#if defined(PELFRY_SCAN_SSE2)
// Stage 1 in vectors, for the 64 offsets i .. i+63 of a chunk at a time.
// The version test and the three single-byte rules (flags1, release,
// flags2) are tested on the bytes at each rule's field offset behind the
// offsets, loaded unaligned.  The eight zero-word rules are judged from a
// mask of the window's zero bytes, one bit per byte (the first in bit 0),
// made from aligned loads: a word's test for 64 offsets is then a shift of
// two such masks, and zero words are so rare in most files that their
// tests are skipped unless the masks hold a pair of zero bytes at all.

// The 64 bits from bit s of `a` on, `b` holding the next 64 (s 1 to 63).
inline std::uint64_t ahead(std::uint64_t a, std::uint64_t b, int s)
{
    return a >> s | b << (64 - s);
}

// The offsets whose bytes lie behind a window's last candidate belong to
// no candidate: the mask of the chunk of 64 offsets from `from` keeps only
// those below count.
inline std::uint64_t within(std::uint64_t mask, std::size_t from, std::size_t count)
{
    const std::size_t left = count - from;
    return left >= 64 ? mask : mask & ((std::uint64_t{1} << left) - 1);
}

// The driver shared by the vector kinds.  `Kind` gives, for the 64 bytes
// or offsets at a pointer: first(), the offsets with a version byte 1 to 8
// and one of the three single-byte rules; versions(), those with a version
// byte 1 to 8; zero_words(), the bytes where a zero word starts; lost16(),
// stage 2 in vectors for 16 offsets.  The buffer holds 128 bytes beyond the
// window, so the words of the chunk after the last can be read; the
// offsets they would serve are masked off.
template <typename Kind>
inline void scan_chunks(Window& w, std::size_t count)
{
    const std::uint8_t* const buf = w.buf;
    std::uint64_t pairs_a = Kind::zero_words(buf);
    std::size_t i = 0;
    while (i < count && w.passes <= cheap_rule_count) {
        // The inner loop makes no call, so that its constants stay in
        // registers; it ends at the first chunk with a survivor.
        std::uint64_t mask = 0;
        for (; i < count; i += 64) {
            const std::uint8_t* p = buf + i;
            // Bit j of pairs_a: the word at byte i+j is zero; of pairs_b,
            // the word at byte i+64+j.  The last word read, at 0x32 behind
            // offset i+63, starts at byte i+113.
            const std::uint64_t pairs_b = Kind::zero_words(p + 64);
            mask = Kind::first(p);
            if ((pairs_a | pairs_b) != 0) {
                std::uint64_t held = 0;
                for (int field : zero_words) held |= ahead(pairs_a, pairs_b, field);
                mask |= held & Kind::versions(p);
            }
            pairs_a = pairs_b;
            if (mask != 0) break;
        }
        if (i >= count) return;
        mask = within(mask, i, count);
        const std::uint8_t* p = buf + i;
        // The second step works on 16 offsets at a time.
        for (int k = 0; k < 64; k += 16) {
            const auto part = static_cast<unsigned>(mask >> k & 0xFFFF);
            if (std::popcount(part) > few_survivors)
                mask &= ~(std::uint64_t{part & ~Kind::lost16(p + k, w.need)} << k);
        }
        while (mask != 0) {
            consider(w, i + static_cast<unsigned>(std::countr_zero(mask)));
            mask &= mask - 1;
        }
        i += 64;
    }
}

inline __m128i sse2_at(const std::uint8_t* p, int offset)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
}

inline __m128i sse2_at_most(__m128i x, int limit)
{
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(limit))), x);
}

inline std::uint64_t bits_sse2(__m128i x)
{
    return static_cast<std::uint16_t>(_mm_movemask_epi8(x));
}

// Bytes 1 to 8: x + 127 wraps them to -128 .. -121, signed, and nothing
// else below -120.
inline __m128i version_sse2(const std::uint8_t* p)
{
    return _mm_cmpgt_epi8(_mm_set1_epi8(-120), _mm_add_epi8(sse2_at(p, hdr_version), _mm_set1_epi8(127)));
}

// A rule that holds is a lane of 0 among values that are otherwise
// non-zero, so the minimum over the rules tells.
inline __m128i first_sse2(const std::uint8_t* p)
{
    __m128i failed = _mm_and_si128(sse2_at(p, hdr_flags1), _mm_set1_epi8(static_cast<char>(0xF8)));
    failed = _mm_min_epu8(failed, _mm_and_si128(sse2_at(p, hdr_release), _mm_set1_epi8(static_cast<char>(0xFE))));
    failed = _mm_min_epu8(failed, _mm_and_si128(sse2_at(p, hdr_flags2), _mm_set1_epi8(static_cast<char>(0xFE))));
    return _mm_and_si128(_mm_cmpeq_epi8(failed, _mm_setzero_si128()), version_sse2(p));
}

// The second step, for the offsets that pass the first: points surely
// lost, for 16 offsets at once, against the points the mark leaves to lose
// (at most 100).  They are those header_points_bound() finds lost, those of
// the rules that want a word zero, or not above static memory or code_base,
// in the versions they name, and the overlaps of header_overlap_floor() that need
// no version test: a table below 64 overlaps the header, and a table of
// size above 0 at address 0 overlaps every later entry there.  code_base is
// at most high_memory, so a high_memory below 64 (or 0) puts code_base
// there too.  Sums saturate at 255, which is a loss too great in any case.
//
// It pays only when many offsets of a block passed the first step (files
// dense with small bytes); a few are cheaper judged one by one.
inline unsigned few_points_lost_sse2(const std::uint8_t* p, std::int32_t need)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ten = _mm_set1_epi8(10);
    auto lose = [](__m128i lost, __m128i failed, __m128i points) {
        return _mm_adds_epu8(lost, _mm_and_si128(failed, points));
    };
    auto neither = [zero](__m128i x) {  // neither 0 nor printable
        const __m128i printable = sse2_at_most(_mm_sub_epi8(x, _mm_set1_epi8(0x20)), 0x7E - 0x20);
        return _mm_andnot_si128(_mm_or_si128(printable, _mm_cmpeq_epi8(x, zero)),
                                _mm_set1_epi8(-1));
    };
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i lost = _mm_and_si128(_mm_xor_si128(sse2_at_most(sse2_at(p, hdr_flags1), 7), ones), ten);
    // release >= 400: a high byte above 1, or 1 with a low byte of 0x90 on.
    const __m128i release_hi = sse2_at(p, hdr_release);
    const __m128i release_big = _mm_or_si128(
        _mm_xor_si128(sse2_at_most(release_hi, 1), ones),
        _mm_and_si128(_mm_cmpeq_epi8(release_hi, _mm_set1_epi8(1)),
                      _mm_xor_si128(sse2_at_most(sse2_at(p, hdr_release + 1), 0x8F), ones)));
    lost = lose(lost, release_big, ten);
    lost = lose(lost, _mm_xor_si128(sse2_at_most(sse2_at(p, hdr_flags2), 1), ones), ten);
    for (int field : zero_words) {
        const __m128i word = _mm_or_si128(sse2_at(p, field), sse2_at(p, field + 1));
        lost = lose(lost, _mm_xor_si128(_mm_cmpeq_epi8(word, zero), ones), ten);
    }
    const __m128i two = _mm_set1_epi8(2);
    for (int i = 0; i < story_serial_length; ++i)
        lost = lose(lost, neither(sse2_at(p, hdr_serial + i)), two);
    const __m128i one = _mm_set1_epi8(1);
    for (int i = 0; i < 8; ++i) lost = lose(lost, neither(sse2_at(p, hdr_header_text + i)), one);
    const __m128i spare = _mm_set1_epi8(static_cast<char>(full_score - need));
    auto within_spare = [spare](__m128i x) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, spare), x)));
    };
    // Most offsets of most files are done with here.
    if (within_spare(lost) == 0) return 0;

    const __m128i version = sse2_at(p, hdr_version);
    auto is_version = [version](int v) { return _mm_cmpeq_epi8(version, _mm_set1_epi8(static_cast<char>(v))); };
    auto zero_word = [p, zero](int field) {
        return _mm_cmpeq_epi8(_mm_or_si128(sse2_at(p, field), sse2_at(p, field + 1)), zero);
    };
    auto nonzero_word = [&](int field) { return _mm_xor_si128(zero_word(field), ones); };
    // word a above word b: a higher high byte, or an equal one and a
    // higher low byte.
    auto above = [p, ones](int a, int b) {
        const __m128i ah = sse2_at(p, a), bh = sse2_at(p, b);
        const __m128i high_le = _mm_cmpeq_epi8(_mm_min_epu8(ah, bh), ah);
        const __m128i high_eq = _mm_cmpeq_epi8(ah, bh);
        const __m128i al = sse2_at(p, a + 1), bl = sse2_at(p, b + 1);
        const __m128i low_le = _mm_cmpeq_epi8(_mm_min_epu8(al, bl), al);
        return _mm_xor_si128(_mm_and_si128(high_le, _mm_or_si128(_mm_xor_si128(high_eq, ones), low_le)), ones);
    };
    const __m128i not_6_or_7 = _mm_xor_si128(_mm_or_si128(is_version(6), is_version(7)), ones);
    lost = lose(lost, _mm_and_si128(not_6_or_7, nonzero_word(hdr_routines_offset)), ten);
    lost = lose(lost, _mm_and_si128(not_6_or_7, nonzero_word(hdr_strings_offset)), ten);
    const __m128i at_most_4 = sse2_at_most(version, 4);
    for (int field : {hdr_terminating_chars, hdr_alphabet_table, hdr_header_extension})
        lost = lose(lost, _mm_and_si128(at_most_4, nonzero_word(field)), ten);
    const __m128i v1 = is_version(1), v1_or_2 = _mm_or_si128(v1, is_version(2));
    lost = lose(lost, _mm_and_si128(v1, nonzero_word(hdr_abbreviations)), ten);
    lost = lose(lost, _mm_and_si128(v1_or_2, nonzero_word(hdr_file_length)), ten);
    lost = lose(lost, _mm_and_si128(v1_or_2, nonzero_word(hdr_checksum)), ten);
    // Version 3 with no length but a checksum loses both of its rules.
    lost = lose(lost, _mm_and_si128(is_version(3), _mm_andnot_si128(zero_word(hdr_checksum), zero_word(hdr_file_length))),
                _mm_set1_epi8(20));
    // Dictionary and static memory above code_base, the smaller of high
    // memory and the start of code, which is initial_pc but in version 6.
    const __m128i not_6 = _mm_xor_si128(is_version(6), ones);
    for (int field : {hdr_dictionary, hdr_static_memory}) {
        const __m128i over = _mm_or_si128(above(field, hdr_high_memory),
                                          _mm_and_si128(not_6, above(field, hdr_initial_pc)));
        lost = lose(lost, over, ten);
    }
    lost = lose(lost, above(hdr_object_table, hdr_static_memory), ten);
    lost = lose(lost, above(hdr_globals, hdr_static_memory), ten);
    lost = lose(lost, _mm_andnot_si128(v1, above(hdr_abbreviations, hdr_static_memory)), ten);

    auto below_64 = [p, zero](int field) {
        return _mm_and_si128(_mm_cmpeq_epi8(sse2_at(p, field), zero), sse2_at_most(sse2_at(p, field + 1), 63));
    };
    for (int field : {hdr_dictionary, hdr_object_table, hdr_globals, hdr_static_memory, hdr_high_memory})
        lost = lose(lost, below_64(field), ten);
    const __m128i z_dict = zero_word(hdr_dictionary), z_obj = zero_word(hdr_object_table),
                  z_glob = zero_word(hdr_globals), z_static = zero_word(hdr_static_memory),
                  z_code = zero_word(hdr_high_memory);
    // The entries at 0 in the order they are added.
    const __m128i at_zero[] = {z_dict, z_obj, z_glob, z_static, z_code};
    for (int sized = 0; sized < 3; ++sized)
        for (int later = sized + 1; later < 5; ++later)
            lost = lose(lost, _mm_and_si128(at_zero[sized], at_zero[later]), ten);
    return within_spare(lost);
}

struct Sse2 {
    static std::uint64_t first(const std::uint8_t* p)
    {
        std::uint64_t m = 0;
        for (int k = 0; k < 64; k += 16) m |= bits_sse2(first_sse2(p + k)) << k;
        return m;
    }
    static std::uint64_t versions(const std::uint8_t* p)
    {
        std::uint64_t m = 0;
        for (int k = 0; k < 64; k += 16) m |= bits_sse2(version_sse2(p + k)) << k;
        return m;
    }
    static std::uint64_t zero_words(const std::uint8_t* p)
    {
        std::uint64_t m = 0;
        for (int k = 0; k < 64; k += 16) {
            const __m128i word = _mm_or_si128(sse2_at(p, k), sse2_at(p, k + 1));
            m |= bits_sse2(_mm_cmpeq_epi8(word, _mm_setzero_si128())) << k;
        }
        return m;
    }
    static unsigned lost16(const std::uint8_t* p, std::int32_t need)
    {
        return few_points_lost_sse2(p, need);
    }
};

void scan_sse2(Window& w, std::size_t count)
{
    scan_chunks<Sse2>(w, count);
}
#endif

#if defined(PELFRY_SCAN_AVX2)
// The same with 32 bytes at a time, on processors with AVX2.
#define PELFRY_AVX2 __attribute__((target("avx2"))) static inline
struct Avx2 {
    PELFRY_AVX2 __m256i at(const std::uint8_t* p, int offset)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offset));
    }
    PELFRY_AVX2 __m256i bytes(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }
    PELFRY_AVX2 std::uint64_t bits(__m256i x)
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
    }
    PELFRY_AVX2 __m256i version(const std::uint8_t* p)
    {
        return _mm256_cmpgt_epi8(bytes(-120), _mm256_add_epi8(at(p, hdr_version), bytes(127)));
    }
    PELFRY_AVX2 std::uint64_t first32(const std::uint8_t* p)
    {
        __m256i failed = _mm256_and_si256(at(p, hdr_flags1), bytes(0xF8));
        failed = _mm256_min_epu8(failed, _mm256_and_si256(at(p, hdr_release), bytes(0xFE)));
        failed = _mm256_min_epu8(failed, _mm256_and_si256(at(p, hdr_flags2), bytes(0xFE)));
        return bits(_mm256_and_si256(_mm256_cmpeq_epi8(failed, _mm256_setzero_si256()), version(p)));
    }
    PELFRY_AVX2 std::uint64_t first(const std::uint8_t* p) { return first32(p) | first32(p + 32) << 32; }
    PELFRY_AVX2 std::uint64_t versions(const std::uint8_t* p)
    {
        return bits(version(p)) | bits(version(p + 32)) << 32;
    }
    PELFRY_AVX2 std::uint64_t zero_words(const std::uint8_t* p)
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i low = _mm256_or_si256(at(p, 0), at(p, 1));
        const __m256i high = _mm256_or_si256(at(p, 32), at(p, 33));
        return bits(_mm256_cmpeq_epi8(low, zero)) | bits(_mm256_cmpeq_epi8(high, zero)) << 32;
    }
    PELFRY_AVX2 unsigned lost16(const std::uint8_t* p, std::int32_t need)
    {
        return few_points_lost_sse2(p, need);
    }
};
#undef PELFRY_AVX2

// Flattened, so that the shared driver and its calls are compiled for AVX2.
__attribute__((target("avx2"), flatten)) void scan_avx2(Window& w, std::size_t count)
{
    scan_chunks<Avx2>(w, count);
}

bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Offers the candidates buf[0 .. count-1], each with its 64 bytes in the
// buffer, and returns the index of the last accepted one, or -1.
std::int64_t offer_window(const std::uint8_t* buf, std::size_t count)
{
    Window w{buf};
#if defined(PELFRY_SCAN_AVX2)
    if (scan_vector_limit >= 2 && have_avx2()) {
        scan_avx2(w, count);
        return w.accepted;
    }
#endif
#if defined(PELFRY_SCAN_SSE2)
    if (scan_vector_limit >= 1) {
        scan_sse2(w, count);
        return w.accepted;
    }
#endif
    scan_scalar(w, 0, count);
    return w.accepted;
}

} // namespace

int scan_vector_limit = 2;

std::int64_t scan_story_headers(int image, std::int64_t first, std::int64_t last)
{
    if (first > last) return -1;

    // The window starts one byte past a 64-byte boundary, so that the
    // reads after the first, which land behind the 63 bytes carried over,
    // start on one: the kernel copies into an aligned buffer markedly
    // faster.  The vector code reads up to 128 bytes beyond the window's
    // end.
    constexpr std::size_t tail = story_header_size - 1;
    auto* block = static_cast<std::uint8_t*>(std::calloc(window_size + 64 + 128, 1));
    if (block == nullptr) fatal("Cannot read input file");
    const auto misalign = reinterpret_cast<std::uintptr_t>(block) % 64;
    std::uint8_t* const buf = block + (misalign == 0 ? 0 : 64 - misalign) + (64 - tail);
    auto read_fully = [&](std::uint8_t* into, std::size_t n) {
        if (std::fread(into, 1, n, image_files[image]) != n) {
            std::free(block);
            fatal("Cannot read input file");
        }
    };
    if (!platform_seek(image_files[image], first, SEEK_SET)) {
        std::free(block);
        fatal("Cannot read input file");
    }

    // The file is read once, front to back.  The window holds the
    // candidates pos .. pos+count-1 and the 63 bytes that complete the last
    // of them; those 63 bytes are moved to the front to begin the next
    // window, so no byte is read twice and no seek is needed.
    std::int64_t accepted = -1;
    std::int64_t pos = first;
    std::size_t held = 0;  // bytes already in the buffer, from pos on
    while (pos <= last) {
        // Bytes pos .. last+63 are still wanted.
        std::int64_t want = last + story_header_size - pos;
        if (want > static_cast<std::int64_t>(window_size))
            want = static_cast<std::int64_t>(window_size);
        const auto n = static_cast<std::size_t>(want);
        read_fully(buf + held, n - held);
        const std::size_t count = n - tail;
        const std::int64_t hit = offer_window(buf, count);
        if (hit >= 0) accepted = pos + hit;
        pos += static_cast<std::int64_t>(count);
        std::memmove(buf, buf + count, tail);
        held = tail;
    }
    std::free(block);
    return accepted;
}
