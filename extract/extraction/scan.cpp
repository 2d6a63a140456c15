// The whole-file header scan.  The generic extraction and the Amiga reader
// offer every byte offset of a file; users run them on whole-disk dumps and
// CD images, so the scan judges each offset from memory: a large file in
// its mapping, window by window (no byte copied), the rest read
// sequentially into a window of a few hundred KiB.
//
// Judging is a cascade of ever dearer tests, each a necessary condition for
// reaching the mark, so that a candidate dismissed early could never have
// been accepted.  All of them take their rules from header_rules.h:
//   1. a test over 64 neighbouring offsets at once, in vectors: the version
//      byte must be a story version (without its 750 points nothing reaches
//      900), and at least one of the cheap rules (the ten-point rules of one
//      field that hold alike in every version: flags1, release, flags2 and
//      eight words that must be zero) must hold; without vectors, as many
//      as the mark leaves no room to lose;
//   2. points surely lost, in vectors (scan_lanes.h): for the 64 offsets
//      of a chunk in which no word is zero, the zero-word rules (lost in
//      every lane), the one-byte cheap rules and the first text bytes; for
//      a block of offsets among zero words when many of them passed stage
//      1, the cheap rules, the text bytes, every other rule where its
//      fields show it failing, and the overlaps that need no sorting; then
//      one by one: header_points_bound(), then header_overlap_floor();
//      among zero words a header refused before (the same 64 bytes) is
//      refused again without these (Refused);
//   3. offer_header_bytes(): the full score and the acceptance rule.
// The mark is the larger of 900 and best_score, since a candidate must reach
// both.  It only rises during a scan, so a test made with an older mark lets
// through a superset of what the current one would, and stage 3 decides.
// The outcome is that of offering each offset in turn to check_story_header.
// The mark is the extraction's own (Window::x), so scans of extractions in
// other threads never meet.

#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#if defined(__SSE2__)
#include <emmintrin.h>
#define PELFRY_SCAN_SSE2 1
#endif
// The AVX2 code is compiled for AVX2 alone and chosen at run time.
#if defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define PELFRY_SCAN_AVX2 1
#endif
#endif

#include "extract/extraction/protocol.h"
#include "story/header_rules.h"
#include "platform/files.h"
#include "platform/mapped.h"

namespace {

using namespace header_rules;

// Big enough that a read costs little beyond its copy, small enough that
// the window stays in the processor's cache between the copy and the scan.
constexpr std::size_t window_size = 256 * 1024;

// A block of offsets with more survivors of stage 1 than this is judged by
// the vector form of stage 2 first.
constexpr int few_survivors = 3;

// How many chunks of 64 offsets with survivors stage 1 notes before stage
// 2 judges them.
constexpr int survivor_queue = 64;

constexpr int cheap_rules = cheap_rule_count();

// How many of the cheap rules must hold for a candidate to reach need
// points at most full_score; more than there are means none can.
int passes_needed(std::int32_t need)
{
    if (need > full_score) return cheap_rules + 1;
    return cheap_rules - (full_score - need) / cheap_rule_points();
}

std::int32_t current_need(const Extraction& x)
{
    return x.best_score > header_accept_score ? x.best_score : header_accept_score;
}

// Headers refused, kept by their bytes.  A file of repeating structure
// (formatted but empty sectors, a filler pattern, a table of records)
// offers the same 64 bytes at offset after offset, and the same bytes get
// the same verdict at a mark at least as high, so a candidate found here is
// refused without being scored again.  A few slots, chosen by a hash of
// the bytes, each holding the last header refused there.
struct Refused {
    std::uint8_t bytes[story_header_size];
    std::int32_t need = full_score + 1;  // the mark it was refused at; above any: empty
};

constexpr int refused_slots = 16;

inline std::uint64_t word_at(const std::uint8_t* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

inline Refused& refused_slot(Refused* slots, const std::uint8_t* h)
{
    const std::uint64_t mixed = word_at(h) ^ std::rotl(word_at(h + 8), 19) ^ std::rotl(word_at(h + 16), 37) ^
                                std::rotl(word_at(h + 24), 53);
    return slots[(mixed * 0x9E3779B97F4A7C15ull) >> 60];
}

static_assert(refused_slots == 16, "refused_slot() takes the hash's top four bits");

// The per-window state of the cascade: the extraction offered to, the
// candidates, the index of the last one accepted, and the mark.
struct Window {
    Extraction& x;
    const std::uint8_t* buf;
    std::int64_t accepted = -1;
    std::int32_t need = current_need(x);
    int passes = passes_needed(need);
    // Every header at the mark, not only the best: each accepted one is
    // handed on and the mark goes back to 900 (carving).
    const HeaderFound* found = nullptr;
    std::int64_t base = 0;  // the file offset of buf[0]
    Refused refused[refused_slots] = {};
};

// Stages 2 and 3 for one offset that passed stage 1; whether it was
// refused.
inline bool refused(Window& w, std::size_t i)
{
    const std::uint8_t* h = w.buf + i;
    const std::int32_t bound = header_points_bound(h);
    if (bound < w.need || bound - header_overlap_floor(h) < w.need) return true;
    if (!offer_header_bytes(w.x, h)) return true;
    w.accepted = static_cast<std::int64_t>(i);
    if (w.found != nullptr) {
        w.found->call(w.found->context, w.base + static_cast<std::int64_t>(i), h);
        w.x.best_score = 0;
    }
    w.need = current_need(w.x);
    w.passes = passes_needed(w.need);
    return false;
}

inline void consider(Window& w, std::size_t i) { refused(w, i); }

inline bool story_version(std::uint8_t v)
{
    return static_cast<std::uint8_t>(v - story_versions.low) <= story_versions.high - story_versions.low;
}

// Stage 1 for one offset, without vectors: for processors without SSE2.
inline bool cheap_rules_allow(const Window& w, const std::uint8_t* h)
{
    if (!story_version(h[hdr_version])) return false;
    int held = 0;
    each_row<rules>([&](auto i) {
        constexpr Rule r = rules[i];
        if constexpr (!is_cheap(r)) {
        } else if constexpr (r.test == Test::zero) {
            held += (h[r.field] | h[r.field + 1]) == 0;
        } else {
            held += h[r.field] <= stage1_limit(r);
        }
    });
    return held >= w.passes;
}

void scan_scalar(Window& w, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (cheap_rules_allow(w, w.buf + i)) consider(w, i);
}

#if defined(PELFRY_SCAN_SSE2)
// The index of the first cheap rule of one byte.
constexpr std::size_t first_byte_rule()
{
    for (std::size_t i = 0; i < std::size(rules); ++i)
        if (is_cheap(rules[i]) && rules[i].test != Test::zero) return i;
    return std::size(rules);
}

// Whether a region row has a size above 0 in every version it is added
// in, or in none.
constexpr bool sized_in(const RegionRule& g, bool want)
{
    for (unsigned v = 0; v < 256; ++v)
        if (g.versions.has(v) && (g.size_for(v) > 0) != want) return false;
    return true;
}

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

namespace sse2 {
struct Ops {
    using V = __m128i;
    using M = __m128i;  // lanes of all ones or all zeros
    static constexpr int lanes = 16;
    static V at(const std::uint8_t* p, int offset)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
    }
    static V bytes(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
    static V zero() { return _mm_setzero_si128(); }
    static V or_(V a, V b) { return _mm_or_si128(a, b); }
    static V min(V a, V b) { return _mm_min_epu8(a, b); }
    static V add(V a, V b) { return _mm_add_epi8(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi8(a, b); }
    static V adds(V a, V b) { return _mm_adds_epu8(a, b); }
    static V subs(V a, V b) { return _mm_subs_epu8(a, b); }
    static M eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    static M gt(V a, V b) { return _mm_cmpgt_epi8(a, b); }
    static M le(V a, V b) { return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a); }
    static M both(M a, M b) { return _mm_and_si128(a, b); }
    static M either(M a, M b) { return _mm_or_si128(a, b); }
    static M but_not(M a, M b) { return _mm_andnot_si128(b, a); }
    static M negate(M a) { return _mm_xor_si128(a, _mm_set1_epi8(-1)); }
    static V keep(M m, V v) { return _mm_and_si128(m, v); }
    static std::uint64_t bits(M m) { return static_cast<std::uint16_t>(_mm_movemask_epi8(m)); }
};

#include "extract/extraction/scan_lanes.h"
} // namespace sse2
#endif

#if defined(PELFRY_SCAN_AVX2)
// The same with 32 lanes, on processors with AVX2: everything up to the
// end of the namespace is compiled for AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
struct Ops {
    using V = __m256i;
    using M = __m256i;
    static constexpr int lanes = 32;
    static V at(const std::uint8_t* p, int offset)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offset));
    }
    static V bytes(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }
    static V zero() { return _mm256_setzero_si256(); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static V min(V a, V b) { return _mm256_min_epu8(a, b); }
    static V add(V a, V b) { return _mm256_add_epi8(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi8(a, b); }
    static V adds(V a, V b) { return _mm256_adds_epu8(a, b); }
    static V subs(V a, V b) { return _mm256_subs_epu8(a, b); }
    static M eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    static M gt(V a, V b) { return _mm256_cmpgt_epi8(a, b); }
    static M le(V a, V b) { return _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), a); }
    static M both(M a, M b) { return _mm256_and_si256(a, b); }
    static M either(M a, M b) { return _mm256_or_si256(a, b); }
    static M but_not(M a, M b) { return _mm256_andnot_si256(b, a); }
    static M negate(M a) { return _mm256_xor_si256(a, _mm256_set1_epi8(-1)); }
    static V keep(M m, V v) { return _mm256_and_si256(m, v); }
    static std::uint64_t bits(M m) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(m)); }
};

#include "extract/extraction/scan_lanes.h"
} // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Offers the candidates buf[0 .. count-1], each with its 64 bytes in the
// buffer, and returns the index of the last accepted one, or -1.
std::int64_t offer_window(Extraction& x, const std::uint8_t* buf, std::size_t count,
                          const HeaderFound* found = nullptr, std::int64_t base = 0)
{
    Window w{x, buf};
    w.found = found;
    w.base = base;
#if defined(PELFRY_SCAN_AVX2)
    if (scan_vector_limit >= 2 && have_avx2()) {
        avx2::scan(w, count);
        return w.accepted;
    }
#endif
#if defined(PELFRY_SCAN_SSE2)
    if (scan_vector_limit >= 1) {
        sse2::scan(w, count);
        return w.accepted;
    }
#endif
    scan_scalar(w, count);
    return w.accepted;
}

// A stretch at least this long is scanned in the file's mapping.
constexpr std::int64_t mapped_scan_least = std::int64_t{4} << 20;

// How much of the mapping is scanned before it is let go.
constexpr std::size_t mapped_window = std::size_t{2} << 20;

// The vector code reads this far beyond a window's last candidate (its 63
// bytes and the chunk after it), so the mapped scan stops this far before
// the file's end and leaves the rest to the reading scan.
constexpr std::size_t mapped_margin = 256;

// The scan of a large file straight from its mapping, so that no byte is
// copied: from pos on, as far as the mapping leaves the margin, window by
// window, each let go once scanned, so that the process holds no more than
// a window of the file at a time.  The pages are faulted in as they are
// read: on a mapping on a 2 MiB boundary the system enters large pieces of
// its cache at a fault, which costs less than entering them ahead.  pos is
// left at the first candidate not scanned; nothing is scanned where the
// file cannot be mapped (a stream of no regular file, a memory stream).  A
// file shrunk by another program while it is scanned is a failed read, as
// it is when read.
void scan_mapped(Extraction& x, int image, std::int64_t& pos, std::int64_t last, const HeaderFound* found,
                 std::int64_t& accepted)
{
    if (last + story_header_size - pos < mapped_scan_least) return;
    MappedFile m = map_stream(x.image_files[image]);
    if (m.data == nullptr) return;
    // The last candidate the mapping serves with its margin.
    std::int64_t end = static_cast<std::int64_t>(m.size) - static_cast<std::int64_t>(story_header_size + mapped_margin);
    if (end > last) end = last;
    advise_sequential(m);
    while (pos <= end) {
        std::int64_t count = end + 1 - pos;
        if (count > static_cast<std::int64_t>(mapped_window)) count = static_cast<std::int64_t>(mapped_window);
        const auto at = static_cast<std::size_t>(pos);
        const auto n = static_cast<std::size_t>(count);
        const std::int64_t hit = offer_window(x, m.data + at, n, found, pos);
        if (hit >= 0) accepted = pos + hit;
        release_mapped(m, at, n);
        pos += count;
    }
    const bool shrank = mapped_file_shrank(m);
    unmap_file(m);
    if (shrank) fatal_reading(x, image, pos);
}

} // namespace

int scan_vector_limit = 2;

std::int64_t scan_story_window(Extraction& x, const std::uint8_t* buf, std::size_t count)
{
    return offer_window(x, buf, count);
}

std::int64_t scan_story_headers(Extraction& x, int image, std::int64_t first, std::int64_t last)
{
    return scan_every_story_header(x, image, first, last, nullptr);
}

std::int64_t scan_every_story_header(Extraction& x, int image, std::int64_t first, std::int64_t last,
                                     const HeaderFound* found)
{
    if (first > last) return -1;

    // The window starts one byte past a 64-byte boundary, so that the
    // reads after the first, which land behind the 63 bytes carried over,
    // start on one: the kernel copies into an aligned buffer markedly
    // faster.  The vector code reads up to 128 bytes beyond the window's
    // end.
    constexpr std::size_t tail = story_header_size - 1;
    std::vector<std::uint8_t> block;
    try {
        block.resize(window_size + 64 + 128);
    } catch (const std::bad_alloc&) {
        fatal(Failure::out_of_memory);
    }
    const auto misalign = reinterpret_cast<std::uintptr_t>(block.data()) % 64;
    std::uint8_t* const buf = block.data() + (misalign == 0 ? 0 : 64 - misalign) + (64 - tail);
    auto read_fully = [&](std::uint8_t* into, std::size_t n) {
        const std::int64_t at = platform_tell(x.image_files[image]);
        errno = 0;
        if (std::fread(into, 1, n, x.image_files[image]) != n)
            fatal_reading(x, image, at + static_cast<std::int64_t>(n));
    };
    std::int64_t accepted = -1;
    std::int64_t pos = first;
    scan_mapped(x, image, pos, last, found, accepted);
    if (pos > last) return accepted;
    errno = 0;
    if (!platform_seek(x.image_files[image], pos, SEEK_SET)) fatal_reading(x, image, pos);

    // The rest (a small file, the last stretch of a large one, a stream
    // that cannot be mapped) is read once, front to back.  The window holds
    // the candidates pos .. pos+count-1 and the 63 bytes that complete the
    // last of them; those 63 bytes are moved to the front to begin the next
    // window, so no byte is read twice and no seek is needed.
    std::size_t held = 0;  // bytes already in the buffer, from pos on
    while (pos <= last) {
        // Bytes pos .. last+63 are still wanted.
        std::int64_t want = last + story_header_size - pos;
        if (want > static_cast<std::int64_t>(window_size))
            want = static_cast<std::int64_t>(window_size);
        const auto n = static_cast<std::size_t>(want);
        read_fully(buf + held, n - held);
        const std::size_t count = n - tail;
        const std::int64_t hit = offer_window(x, buf, count, found, pos);
        if (hit >= 0) accepted = pos + hit;
        pos += static_cast<std::int64_t>(count);
        std::memmove(buf, buf + count, tail);
        held = tail;
    }
    return accepted;
}
