// Stages 1 and 2 of the whole-file scan in vectors, written once for any
// width of byte lanes.  scan.cpp includes this file once per kind of
// vector code, each time inside a namespace of its own that first defines
// `Ops`: the vector type V of byte lanes, the type M of a true or false
// per lane, the number of lanes, and the operations: at(p, offset) (the
// lanes' bytes at that offset behind the offsets p .. p+lanes-1, an
// unaligned load), bytes(value), the byte-wise arithmetic named after the
// instructions (or_, min, add, sub, adds and subs, unsigned and saturating), the
// comparisons eq, gt (signed) and le (unsigned) giving M, the logic of M
// (both, either, but_not, negate), keep(m, v) (v where m holds, else 0) and
// bits(m), one bit per lane, the first in bit 0.
// The AVX2 copy is compiled for AVX2 as a whole, so no vector ever passes
// between code compiled for different processors.  Every field, limit and
// point comes from header_rules.h.
//
// Stage 1 takes 64 offsets at a time.  The version test and the cheap
// rules of one byte are tested on the bytes at each rule's field offset.
// The cheap zero-word rules are judged from a mask of the window's zero
// words, one bit per byte (the first in bit 0): a word's test for 64
// offsets is then a shift of two such masks, and zero words are so rare in
// most files that their tests are skipped unless the masks hold one at all.
//
// No include guard: it is meant to be included more than once.

using V = Ops::V;
using M = Ops::M;

// Lanes of x at most c, unsigned.
inline M at_most(V x, int c)
{
    return Ops::le(x, Ops::bytes(c));
}

inline M word_zero(const std::uint8_t* p, int field)
{
    return Ops::eq(Ops::or_(Ops::at(p, field), Ops::at(p, field + 1)), Ops::zero());
}

// A story version: x + 0x80 - low wraps low .. high to the lowest signed
// values, and nothing else.
inline M story_version_lanes(const std::uint8_t* p)
{
    constexpr int span = story_versions.high - story_versions.low;
    const V wrapped = Ops::add(Ops::at(p, hdr_version), Ops::bytes(0x80 - story_versions.low));
    return Ops::gt(Ops::bytes(-128 + span + 1), wrapped);
}

// Offsets with a story version and one of the cheap rules of one byte.  A
// byte at most its limit is a lane of 0 after the saturating subtraction of
// the limit, so the minimum over the rules tells.
inline M first_lanes(const std::uint8_t* p)
{
    V failed = Ops::zero();
    each_row<rules>([&](auto i) {
        constexpr Rule r = rules[i];
        if constexpr (is_cheap(r) && r.test != Test::zero) {
            const V over = Ops::subs(Ops::at(p, r.field), Ops::bytes(stage1_limit(r)));
            if constexpr (i == first_byte_rule())
                failed = over;
            else
                failed = Ops::min(failed, over);
        }
    });
    return Ops::both(Ops::eq(failed, Ops::zero()), story_version_lanes(p));
}

template <typename F>
inline std::uint64_t bits64(const std::uint8_t* p, F lanes)
{
    std::uint64_t m = 0;
    for (int k = 0; k < 64; k += Ops::lanes) m |= Ops::bits(lanes(p + k)) << k;
    return m;
}

// The lanes whose version is in s.
template <Versions s>
inline M in_versions(V version)
{
    M x;
    if constexpr (s.low == s.high)
        x = Ops::eq(version, Ops::bytes(s.low));
    else if constexpr (s.low == 0)
        x = at_most(version, s.high);
    else
        x = at_most(Ops::sub(version, Ops::bytes(s.low)), s.high - s.low);
    if constexpr (s.outside) x = Ops::negate(x);
    return x;
}

// Stage 2 in vectors, for the lanes offsets from p on that passed stage 1:
// the lanes whose points surely lost are within what the mark leaves to
// lose (full_score - need, at most 100).  Points surely lost are those of
// the cheap rules and text runs, as header_points_bound() finds them; of
// every other rule where its field alone, or two fields compared, show it
// failing in the versions it names; and of the overlaps that
// header_overlap_floor() counts.  code_base is unknown in the lanes: a
// word above high memory, or in a version other than the packed one above
// initial_pc, is above it, and a high memory below the header's end (or 0)
// puts it there too.  Sums saturate at 255, which is a loss too great in
// any case.
//
// It pays only when many offsets of a block passed the first stage (files
// dense with small bytes); a few are cheaper judged one by one.
inline std::uint64_t few_points_lost(const std::uint8_t* p, std::int32_t need)
{
    const V zero = Ops::zero();
    V lost = zero;
    auto lose = [&](M failed, std::int32_t points) {
        lost = Ops::adds(lost, Ops::keep(failed, Ops::bytes(points)));
    };
    auto nonzero_word = [&](int field) { return Ops::negate(word_zero(p, field)); };
    // The word at a above the word at b: a higher high byte, or an equal
    // one and a higher low byte.
    auto above = [&](int a, int b) {
        const V ah = Ops::at(p, a), bh = Ops::at(p, b);
        const V al = Ops::at(p, a + 1), bl = Ops::at(p, b + 1);
        const M high_le = Ops::le(ah, bh);
        const M low_le = Ops::le(al, bl);
        return Ops::negate(Ops::both(high_le, Ops::either(Ops::negate(Ops::eq(ah, bh)), low_le)));
    };
    // The word at field at least limit.
    auto at_least = [&](int field, std::int32_t limit) {
        const V high = Ops::at(p, field);
        if ((limit & 0xFF) == 0) return Ops::negate(at_most(high, (limit >> 8) - 1));
        return Ops::either(Ops::negate(at_most(high, limit >> 8)),
                           Ops::both(Ops::eq(high, Ops::bytes(limit >> 8)),
                                     Ops::negate(at_most(Ops::at(p, field + 1), (limit & 0xFF) - 1))));
    };
    auto one_field_failed = [&](const Rule& r) {
        if (r.test == Test::byte_at_most) return Ops::negate(at_most(Ops::at(p, r.field), r.limit));
        if (r.test == Test::below) return at_least(r.field, r.limit);
        return nonzero_word(r.field);
    };
    each_row<rules>([&](auto i) {
        constexpr Rule r = rules[i];
        if constexpr (is_cheap(r)) lose(one_field_failed(r), r.points);
    });
    each_row<text_runs>([&](auto i) {
        constexpr TextRun t = text_runs[i];
        for (int k = 0; k < t.count; ++k) {
            const V x = Ops::at(p, t.field + k);
            const V from_first = Ops::sub(x, Ops::bytes(first_printable));
            const M printable = at_most(from_first, last_printable - first_printable);
            lose(Ops::negate(Ops::either(printable, Ops::eq(x, zero))), t.points);
        }
    });
    const V spare = Ops::bytes(full_score - need);
    auto within_spare = [&](V x) { return Ops::bits(Ops::le(x, spare)); };
    // Most offsets of most files are done with here.
    if (within_spare(lost) == 0) return 0;

    const V version = Ops::at(p, hdr_version);
    const M packed = Ops::eq(version, Ops::bytes(packed_start_version));
    auto above_code_base = [&](int field) {
        return Ops::either(above(field, hdr_high_memory),
                           Ops::but_not(above(field, hdr_initial_pc), packed));
    };
    each_row<rules>([&](auto i) {
        constexpr Rule r = rules[i];
        if constexpr (!is_cheap(r)) {
            M failed;
            if constexpr (r.test == Test::at_most && r.other == code_base)
                failed = above_code_base(r.field);
            else if constexpr (r.test == Test::at_most)
                failed = above(r.field, r.other);
            else if constexpr (r.test == Test::below_word)
                failed = Ops::negate(above(r.other, r.field));
            else if constexpr (r.test == Test::covers_code) {
                // No length: limit times 0 is never above code_base.
                failed = word_zero(p, r.field);
                if constexpr (r.other != 0) failed = Ops::both(failed, nonzero_word(r.other));
            } else
                failed = one_field_failed(r);
            if constexpr (!r.versions.every()) failed = Ops::both(in_versions<r.versions>(version), failed);
            lose(failed, r.points);
        }
    });

    // The header against the regions that start inside it, and each sized
    // region at address 0 against every later one there.
    constexpr int header_end = regions[0].size;
    constexpr std::size_t n = std::size(regions);
    M at_zero[n];
    each_row<regions>([&](auto i) {
        constexpr RegionRule g = regions[i];
        static_assert(sized_in(g, true) || sized_in(g, false), "a region sized in only some versions");
        if constexpr (i > 0) {
            constexpr int field = g.field == code_base ? hdr_high_memory : g.field;
            M inside = Ops::both(Ops::eq(Ops::at(p, field), zero),
                                 at_most(Ops::at(p, field + 1), header_end - 1));
            M zero_here = word_zero(p, field);
            if constexpr (!g.versions.every()) {
                const M present = in_versions<g.versions>(version);
                inside = Ops::both(inside, present);
                zero_here = Ops::both(zero_here, present);
            }
            if constexpr (g.if_nonzero) inside = Ops::but_not(inside, zero_here);
            lose(inside, overlap_points);
            at_zero[i] = zero_here;
        }
    });
    each_row<regions>([&](auto i) {
        each_row<regions>([&](auto j) {
            constexpr RegionRule a = regions[i], b = regions[j];
            if constexpr (i > 0 && j > i && sized_in(a, true) && !a.if_nonzero && !b.if_nonzero)
                lose(Ops::both(at_zero[i], at_zero[j]), overlap_points);
        });
    });
    return within_spare(lost);
}

// The points of the cheap rules that ask for a zero word.
constexpr std::int32_t zero_word_points()
{
    std::int32_t points = 0;
    for (const Rule& r : rules)
        if (is_cheap(r) && r.test == Test::zero) points += r.points;
    return points;
}
static_assert(zero_word_points() <= 255, "the zero-word rules' points no longer fit a byte lane");

// How many bytes of each text run the stage below looks at.
constexpr int text_bytes_judged = 2;

// Stage 2 in vectors for the lanes from p on, in a chunk where no word that
// a lane's cheap zero-word rules look at is zero (most chunks of most
// files): those rules fail in every lane, so their points are lost from
// the start; to them come the one-byte cheap rules as stage 1 judges them
// and the first bytes of each text run.  The lanes whose points surely lost
// stay within what the mark leaves to lose.  Survivors of stage 1 mostly
// hold one cheap rule of eleven, which leaves nothing to lose, so a single
// text byte that is neither 0 nor printable dismisses them.
inline std::uint64_t lost_without_zero_words(const std::uint8_t* p, std::int32_t need)
{
    V lost = Ops::bytes(zero_word_points());
    auto lose = [&](M failed, std::int32_t points) {
        lost = Ops::adds(lost, Ops::keep(failed, Ops::bytes(points)));
    };
    each_row<rules>([&](auto i) {
        constexpr Rule r = rules[i];
        if constexpr (is_cheap(r) && r.test != Test::zero)
            lose(Ops::negate(at_most(Ops::at(p, r.field), stage1_limit(r))), r.points);
    });
    each_row<text_runs>([&](auto i) {
        constexpr TextRun t = text_runs[i];
        for (int k = 0; k < text_bytes_judged && k < t.count; ++k) {
            const V x = Ops::at(p, t.field + k);
            const M printable = at_most(Ops::sub(x, Ops::bytes(first_printable)), last_printable - first_printable);
            lose(Ops::negate(Ops::either(printable, Ops::eq(x, Ops::zero()))), t.points);
        }
    });
    return Ops::bits(Ops::le(lost, Ops::bytes(full_score - need)));
}

// Whether the 64 bytes at a and at b are the same.
inline bool same_header(const std::uint8_t* a, const std::uint8_t* b)
{
    constexpr std::uint64_t every = Ops::lanes == 64 ? ~0ull : (1ull << Ops::lanes) - 1;
    M same = Ops::eq(Ops::at(a, 0), Ops::at(b, 0));
    for (int k = Ops::lanes; k < story_header_size; k += Ops::lanes)
        same = Ops::both(same, Ops::eq(Ops::at(a, k), Ops::at(b, k)));
    return Ops::bits(same) == every;
}

// Stages 2 and 3 for one offset among zero words, where the same header
// is likely to have been refused already (Refused).
inline void consider_remembered(Window& w, std::size_t i)
{
    const std::uint8_t* h = w.buf + i;
    Refused& slot = refused_slot(w.refused, h);
    if (slot.need <= w.need && same_header(slot.bytes, h)) return;
    const std::int32_t need = w.need;
    if (refused(w, i)) {
        std::memcpy(slot.bytes, h, story_header_size);
        slot.need = need;
    }
}

// Stage 2 for the survivors of stage 1 in the chunk of 64 offsets from i:
// in vectors for a block of lanes, in full where it has many survivors,
// else (without zero words) by the lean test above; then one by one, among
// zero words each header looked up among those refused before.
void judge(Window& w, std::size_t i, std::uint64_t mask, bool zero_words)
{
    const std::uint8_t* p = w.buf + i;
    constexpr std::uint64_t block = Ops::lanes == 64 ? ~0ull : (1ull << Ops::lanes) - 1;
    for (int k = 0; k < 64; k += Ops::lanes) {
        const std::uint64_t part = mask >> k & block;
        if (std::popcount(part) > few_survivors) mask &= ~((part & ~few_points_lost(p + k, w.need)) << k);
        else if (!zero_words) mask &= ~((part & ~lost_without_zero_words(p + k, w.need)) << k);
    }
    for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = i + static_cast<unsigned>(std::countr_zero(mask));
        if (zero_words) consider_remembered(w, at);
        else consider(w, at);
    }
}

// The driver of stages 1 and 2.  Stage 1 runs over up to survivor_queue
// chunks that have survivors, noting each such chunk without a branch on
// it (in most files survivors come at random, and a branch on them would
// be mispredicted as often as taken); then stage 2 judges the chunks noted,
// in order.  The buffer holds 128 bytes beyond the window, so the words of
// the chunk after the last can be read; the offsets they would serve are
// masked off.
void scan(Window& w, std::size_t count)
{
    const std::uint8_t* const buf = w.buf;
    auto zero_words = [](const std::uint8_t* p) {
        return bits64(p, [&](const std::uint8_t* q) { return word_zero(q, 0); });
    };
    std::uint64_t pairs_a = zero_words(buf);
    // A chunk noted: its first offset (a multiple of 64) with, in bit 0,
    // whether a word at its offsets or in the 64 bytes after them is zero.
    struct Noted {
        std::size_t at;
        std::uint64_t mask;
    };
    Noted noted[survivor_queue];
    std::size_t i = 0;
    while (i < count && w.passes <= cheap_rules) {
        // The inner loop makes no call, so that its constants stay in
        // registers.
        int n = 0;
        for (; i < count && n < survivor_queue; i += 64) {
            const std::uint8_t* p = buf + i;
            // Bit j of pairs_a: the word at byte i+j is zero; of pairs_b,
            // the word at byte i+64+j.  The last word read, at the last
            // field behind offset i+63, starts before byte i+127.
            const std::uint64_t pairs_b = zero_words(p + 64);
            std::uint64_t mask = bits64(p, [&](const std::uint8_t* q) { return first_lanes(q); });
            const bool zero_words = (pairs_a | pairs_b) != 0;
            if (zero_words) {
                std::uint64_t held = 0;
                each_row<rules>([&](auto r) {
                    if constexpr (is_cheap(rules[r]) && rules[r].test == Test::zero)
                        held |= ahead(pairs_a, pairs_b, rules[r].field);
                });
                mask |= held & bits64(p, [&](const std::uint8_t* q) { return story_version_lanes(q); });
            }
            pairs_a = pairs_b;
            noted[n] = Noted{i | static_cast<std::size_t>(zero_words), mask};
            n += mask != 0;
        }
        for (int k = 0; k < n; ++k) {
            const std::size_t at = noted[k].at & ~std::size_t{1};
            judge(w, at, within(noted[k].mask, at, count), (noted[k].at & 1) != 0);
        }
    }
}
