// The bit-cell decoder and the MFM, FM and Amiga codecs, on flux written
// from the recording formats with jitter, drift and several turns.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "extract/codecs/amiga_mfm.h"
#include "extract/codecs/ibm_mfm.h"
#include "extract/flux/pll.h"
#include "flux/fixtures.h"
#include "support/g64_writer.h"
#include "support/woz_writer.h"

namespace {

Cells pc_track_cells(int sectors = 9)
{
    Bytes image = pseudo_random_bytes(static_cast<std::size_t>(sectors) * 512, 7);
    return ibm_track(ibm_sectors(image, 0, 0, 0, 1, sectors, 2), {false, 80, 22, 54, 6250});
}

Cells apple_track_cells()
{
    Bytes dsk = pseudo_random_bytes(143360, 3);
    WozTrack t = dsk_tracks(dsk, false)[0];
    return cells_of_bits(t.bits, t.bit_count);
}

Cells c64_track_cells()
{
    Bytes d64 = pseudo_random_bytes(174848, 5);
    Bytes track = g64_standard_track(d64, 1);
    return cells_of_bits(track, track.size() * 8);
}

struct PllCase {
    const char* name;
    Cells (*cells)();
    std::uint32_t cell_ns;
    double jitter, drift;
};

class PllRecovers : public ::testing::TestWithParam<PllCase> {};

TEST_P(PllRecovers, TheExactCellsFromJitteredDriftingFlux)
{
    const PllCase& c = GetParam();
    const Cells circle = c.cells();
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        FluxOptions o;
        o.cell_ns = c.cell_ns;
        o.jitter = c.jitter;
        o.drift = c.drift;
        o.seed = seed;
        FluxTrack flux = flux_of_cells(circle, o);
        ASSERT_EQ(flux.revolutions.size(), 3u);
        BitTrack bits = all_revolution_bits(flux, pll_tuning(c.cell_ns));
        EXPECT_EQ(bits_as_cells(bits), expected_cells(circle, 3)) << c.name << " seed " << seed;
        // and one turn alone: it opens with the zeros over the index (the
        // circle's last ones), then holds the whole circle
        Cells turn = bits_as_cells(revolution_bits(flux, 1, 0, pll_tuning(c.cell_ns)));
        std::size_t trailing = 0;
        while (trailing < circle.size() && circle[circle.size() - 1 - trailing] == 0) ++trailing;
        ASSERT_GE(turn.size(), trailing + circle.size());
        EXPECT_TRUE(std::equal(circle.begin(), circle.end(), turn.begin() + static_cast<std::ptrdiff_t>(trailing))) << c.name;
    }
}

// A drive 3 % slow or fast the whole turn, on top of the swing.
Cells pc_track_9() { return pc_track_cells(); }
INSTANTIATE_TEST_SUITE_P(
    Encodings, PllRecovers,
    ::testing::Values(PllCase{"MFM DD", pc_track_9, cell_time::mfm_dd, 0.10, 0.03},
                      PllCase{"MFM HD", pc_track_9, cell_time::mfm_hd, 0.10, 0.03},
                      PllCase{"Apple GCR", apple_track_cells, cell_time::apple_gcr, 0.10, 0.03},
                      PllCase{"C64 GCR zone 1", c64_track_cells, cell_time::c64_zone_ns(1), 0.10, 0.03},
                      PllCase{"no jitter", pc_track_9, cell_time::mfm_dd, 0.0, 0.0}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(Pll, RefusesNothingAndStopsAtItsBound)
{
    FluxTrack none;
    EXPECT_EQ(all_revolution_bits(none, pll_tuning(2000)).bit_count, 0u);
    EXPECT_EQ(revolution_bits(none, 5, 0, pll_tuning(2000)).bit_count, 0u);
    FluxTrack gaps;
    gaps.intervals.assign(8, 4'000'000'000u);  // seconds without flux
    EXPECT_LE(all_revolution_bits(gaps, pll_tuning(1000)).bit_count, pll_max_cells);
    FluxTrack spikes;
    spikes.intervals.assign(1000, 1);  // far shorter than a cell
    EXPECT_LE(all_revolution_bits(spikes, pll_tuning(2000)).bit_count, 1u);
}

TEST(Pll, GapsOfAnyLengthKeepEveryCell)
{
    // Runs of 0 to 99 cells without flux, and runs of 32 one after another
    // after every shorter one (the decoder writes cells 32 at a time).
    Cells cells;
    auto run = [&](int zeros) {
        cells.push_back(1);
        cells.insert(cells.end(), static_cast<std::size_t>(zeros), 0);
    };
    for (int k = 0; k < 3000; ++k) run((k * 37) % 100);
    for (int a = 0; a < 64; ++a)
        for (int b = 0; b < 64; ++b)
            for (int zeros : {a, b, 32, 32}) run(zeros);
    cells.push_back(1);
    FluxOptions o;
    o.jitter = 0;
    o.drift = 0;
    o.revolutions = 1;
    EXPECT_EQ(bits_as_cells(all_revolution_bits(flux_of_cells(cells, o), pll_tuning(2000))), cells);
}

TEST(Pll, OtherTuningsAndAClockOffTheNominalKeepEveryCell)
{
    // Short runs for the clock to settle on, then runs of up to 99 cells:
    // with the nominal 3 % off the flux, the count a long run is first
    // guessed at is wrong and has to be found from the clock.
    Cells cells;
    auto run = [&](int zeros) {
        cells.push_back(1);
        cells.insert(cells.end(), static_cast<std::size_t>(zeros), 0);
    };
    for (int k = 0; k < 2000; ++k) run(1 + k % 3);
    for (int k = 0; k < 3000; ++k) run((k * 37) % 100);
    cells.push_back(1);
    FluxOptions o;
    o.jitter = 0;
    o.drift = 0;
    o.revolutions = 1;
    const FluxTrack flux = flux_of_cells(cells, o);
    struct Tuning {
        std::uint32_t cell_ns;
        int phase_gain, frequency_gain;
    };
    for (const Tuning& t : {Tuning{2000, 256, 2048}, Tuning{2060, 256, 2048}, Tuning{1940, 256, 2048},
                            Tuning{2000, 128, 1024}, Tuning{2030, 192, 4096}, Tuning{2000, 0, 0}}) {
        PllTuning tuning = pll_tuning(t.cell_ns);
        tuning.phase_gain = t.phase_gain;
        tuning.frequency_gain = t.frequency_gain;
        EXPECT_EQ(bits_as_cells(all_revolution_bits(flux, tuning)), cells)
            << t.cell_ns << " ns, gains " << t.phase_gain << " " << t.frequency_gain;
    }
}

// --- a later turn read as the first --------------------------------------

// The cells revolution k is shown to read to, as the first turn's counts
// make them (cells_as_counted), or nothing.
std::optional<Cells> proven_turn(const FluxTrack& flux, std::size_t k, std::uint32_t cell_ns)
{
    std::vector<std::uint8_t> counts;
    const Cells first = bits_as_cells(revolution_bits(flux, 0, 0, pll_tuning(cell_ns), &counts));
    std::size_t from = 0, to = 0;
    revolution_span(flux, k, 0, from, to);
    const std::optional<CountedCells> same = cells_as_counted(flux, from, to, counts, pll_tuning(cell_ns));
    if (!same) return std::nullopt;
    Cells out(same->head - 1, 0);
    out.push_back(1);
    const auto at = first.begin() + counts[0];
    out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(same->rest));
    return out;
}

// Whenever a later turn is shown to read as the first, the decoder's own
// reading of it is those very cells, on every encoding and over jitter
// that puts intervals on the edge between two counts (where the proof
// must give up rather than guess).
TEST(Pll, ALaterTurnShownToReadAsTheFirstReadsSoCellForCell)
{
    struct Case {
        const char* name;
        Cells (*cells)();
        std::uint32_t cell_ns;
    };
    for (const Case& c : {Case{"MFM DD", pc_track_9, cell_time::mfm_dd}, Case{"Apple GCR", apple_track_cells, cell_time::apple_gcr},
                          Case{"C64 GCR zone 1", c64_track_cells, cell_time::c64_zone_ns(1)}}) {
        const Cells circle = c.cells();
        int proven = 0, refused = 0;
        for (double jitter : {0.0, 0.02, 0.10, 0.16, 0.22}) {
            for (std::uint32_t seed : {1u, 2u}) {
                FluxOptions o;
                o.cell_ns = c.cell_ns;
                o.jitter = jitter;
                o.seed = seed;
                const FluxTrack flux = flux_of_cells(circle, o);
                // the turns followed side by side find what each alone does
                std::vector<std::uint8_t> counts;
                revolution_bits(flux, 0, 0, pll_tuning(c.cell_ns), &counts);
                std::vector<TurnSpan> spans(3);
                for (std::size_t k = 0; k < 3; ++k) revolution_span(flux, k, 0, spans[k].first, spans[k].end);
                const auto together = turns_as_counted(flux, spans, counts, pll_tuning(c.cell_ns));
                for (std::size_t k = 0; k < 3; ++k) {
                    const auto alone = cells_as_counted(flux, spans[k].first, spans[k].end, counts, pll_tuning(c.cell_ns));
                    EXPECT_EQ(together[k].has_value(), alone.has_value()) << c.name << " turn " << k;
                    if (together[k] && alone) {
                        EXPECT_EQ(together[k]->head, alone->head);
                        EXPECT_EQ(together[k]->rest, alone->rest);
                    }
                }
                for (std::size_t k = 1; k < 3; ++k) {
                    const std::optional<Cells> shown = proven_turn(flux, k, c.cell_ns);
                    if (!shown) {
                        ++refused;
                        continue;
                    }
                    ++proven;
                    EXPECT_EQ(*shown, bits_as_cells(revolution_bits(flux, k, 0, pll_tuning(c.cell_ns))))
                        << c.name << " jitter " << jitter << " seed " << seed << " turn " << k;
                }
            }
        }
        // both ways taken: the ordinary flux shown, the wildest refused
        EXPECT_GE(proven, 6) << c.name;
        EXPECT_GE(refused, 2) << c.name;
    }
}

// An Apple track's flux as a real drive gives it: a little jitter and drift.
FluxOptions jittered_apple_options()
{
    FluxOptions o;
    o.cell_ns = cell_time::apple_gcr;
    o.jitter = 0.03;
    o.drift = 0.01;
    return o;
}

// One interval of a later turn swept a nanosecond at a time across the
// edge between two counts: wherever the turn is shown to read as the
// first, the decoder reads it so; the proof gives up only close to the
// edge, and past it the decoder reads another count.
TEST(Pll, AnIntervalSweptOverTheEdgeBetweenTwoCounts)
{
    const FluxOptions o = jittered_apple_options();
    const FluxTrack clean = flux_of_cells(apple_track_cells(), o);
    const std::size_t at = clean.revolutions[1] + 20000;
    const std::uint32_t cells = (clean.intervals[at] + o.cell_ns / 2) / o.cell_ns;
    const std::uint32_t edge = cells * o.cell_ns + o.cell_ns / 2;
    int proven = 0, refused_alike = 0;
    std::set<std::size_t> read_to;  // the cells the decoder made of the turn
    const std::size_t below_edge = bits_as_cells(revolution_bits(clean, 1, 0, pll_tuning(o.cell_ns))).size();
    for (std::uint32_t v = edge - 150; v <= edge + 150; ++v) {
        FluxTrack f = clean;
        f.intervals[at] = v;
        const Cells read = bits_as_cells(revolution_bits(f, 1, 0, pll_tuning(o.cell_ns)));
        read_to.insert(read.size());
        const std::optional<Cells> shown = proven_turn(f, 1, o.cell_ns);
        if (!shown) {
            // read as the first turn, yet not shown so: only right at the edge
            if (read.size() == below_edge) ++refused_alike;
            continue;
        }
        ++proven;
        ASSERT_EQ(*shown, read) << v << " ns";
    }
    EXPECT_GT(proven, 100);
    EXPECT_LE(refused_alike, 3);
    EXPECT_EQ(read_to.size(), 2u);  // the edge was crossed
    EXPECT_EQ(read_to.size(), 2u);
}

// A later turn that differs from the first where it matters is never
// shown to read as it: a transition more or fewer, one a cell later; the
// turn after it, the same but for its jitter, is.
TEST(Pll, ALaterTurnUnlikeTheFirstIsNotShownToReadAsIt)
{
    const FluxOptions o = jittered_apple_options();
    const FluxTrack clean = flux_of_cells(apple_track_cells(), o);
    ASSERT_TRUE(proven_turn(clean, 1, o.cell_ns));
    const std::size_t at = clean.revolutions[1] + 20000;  // well inside the turn
    struct Change {
        const char* name;
        void (*apply)(FluxTrack&, std::size_t);
    };
    const Change changes[] = {
        {"a transition more", [](FluxTrack& f, std::size_t i) { add_transition(f, i); }},
        {"a transition fewer",
         [](FluxTrack& f, std::size_t i) {
             f.intervals[i] += f.intervals[i + 1];
             f.intervals.erase(f.intervals.begin() + static_cast<std::ptrdiff_t>(i) + 1);
             for (std::size_t& r : f.revolutions)
                 if (r > i + 1) --r;
         }},
        {"a transition a cell later",
         [](FluxTrack& f, std::size_t i) {
             f.intervals[i] += cell_time::apple_gcr;
             f.intervals[i + 1] -= std::min(f.intervals[i + 1] - 1, cell_time::apple_gcr);
         }},
    };
    for (const Change& c : changes) {
        FluxTrack f = clean;
        c.apply(f, at);
        EXPECT_FALSE(proven_turn(f, 1, o.cell_ns)) << c.name;
        EXPECT_TRUE(proven_turn(f, 2, o.cell_ns)) << c.name << ": the turn after";
    }
}

// --- IBM MFM and FM ------------------------------------------------------

TEST(IbmMfm, DecodesSectorsAndMarksTheDamaged)
{
    Bytes image = pseudo_random_bytes(9 * 512, 11);
    std::vector<IbmSector> sectors = ibm_sectors(image, 0, 4, 1, 1, 9, 2);
    sectors[2].bad_data_crc = true;
    sectors[4].bad_id_crc = true;
    sectors[6].no_data = true;
    sectors[7].deleted = true;
    FluxOptions o;
    FluxTrack flux = flux_of_cells(ibm_track(sectors), o);
    SectorTrack t = decode_ibm_mfm(all_revolution_bits(flux, pll_tuning(cell_time::mfm_dd)));
    ASSERT_EQ(t.sectors.size(), 9u);
    const SectorState want[9] = {SectorState::good, SectorState::good, SectorState::data_error,
                                 SectorState::good, SectorState::header_error, SectorState::good,
                                 SectorState::missing, SectorState::good, SectorState::good};
    for (int k = 0; k < 9; ++k) {
        const Sector& s = t.sectors[static_cast<std::size_t>(k)];
        EXPECT_EQ(s.id, k + 1);
        EXPECT_EQ(s.state, want[k]) << "sector " << k + 1;
        EXPECT_EQ(s.cylinder, 4);
        EXPECT_EQ(s.head, 1);
        if (want[k] == SectorState::good || want[k] == SectorState::data_error) {
            EXPECT_EQ(s.data, Bytes(image.begin() + k * 512, image.begin() + (k + 1) * 512));
        }
    }
}

TEST(IbmMfm, SizesFrom128To8192)
{
    for (int n = 0; n <= 6; ++n) {
        Bytes image = pseudo_random_bytes(std::size_t{128} << n, static_cast<std::uint32_t>(n));
        Cells cells = ibm_track(ibm_sectors(image, 0, 0, 0, 1, 1, n));
        SectorTrack t = decode_ibm_mfm(flux_to_bits(flux_of_cells(cells, {}), 0, SIZE_MAX, pll_tuning(2000)));
        ASSERT_EQ(t.sectors.size(), 1u) << n;
        EXPECT_EQ(t.sectors[0].state, SectorState::good);
        EXPECT_EQ(t.sectors[0].data, image);
    }
}

// The machines' own MFM tracks: sector count, size code and first id.
TEST(IbmMfm, MachineTracks)
{
    struct Case {
        const char* machine;
        int sectors, size_code, first_id;
    } cases[] = {{"Atari 1050 enhanced", 26, 0, 1}, {"Amstrad CPC data", 9, 2, 0xC1}, {"Oric", 17, 1, 1}, {"PC 720K", 9, 2, 1}};
    for (const Case& c : cases) {
        Bytes image = pseudo_random_bytes(static_cast<std::size_t>(c.sectors) * (std::size_t{128} << c.size_code), 61);
        FluxTrack flux = flux_of_cells(ibm_track(ibm_sectors(image, 0, 2, 0, c.first_id, c.sectors, c.size_code), {false, 40, 22, 20, 0}), {});
        SectorTrack t = decode_ibm_mfm(all_revolution_bits(flux, pll_tuning(cell_time::mfm_dd)));
        ASSERT_EQ(t.sectors.size(), static_cast<std::size_t>(c.sectors)) << c.machine;
        for (int k = 0; k < c.sectors; ++k) {
            EXPECT_EQ(t.sectors[static_cast<std::size_t>(k)].id, c.first_id + k) << c.machine;
            EXPECT_EQ(t.sectors[static_cast<std::size_t>(k)].state, SectorState::good) << c.machine;
        }
    }
}

TEST(IbmFm, Atari810Track)
{
    Bytes image = pseudo_random_bytes(18 * 128, 21);
    std::vector<IbmSector> sectors = ibm_sectors(image, 0, 3, 0, 1, 18, 0);
    sectors[17].bad_data_crc = true;
    IbmTrackOptions fm{true, 20, 11, 17, 0};
    FluxOptions o;
    o.cell_ns = cell_time::fm;
    SectorTrack t = decode_ibm_fm(all_revolution_bits(flux_of_cells(ibm_track(sectors, fm), o), pll_tuning(cell_time::fm)));
    ASSERT_EQ(t.sectors.size(), 18u);
    for (int k = 0; k < 18; ++k) {
        EXPECT_EQ(t.sectors[static_cast<std::size_t>(k)].id, k + 1);
        EXPECT_EQ(t.sectors[static_cast<std::size_t>(k)].state, k == 17 ? SectorState::data_error : SectorState::good);
    }
    EXPECT_EQ(t.sectors[0].data, Bytes(image.begin(), image.begin() + 128));
    // FM marks are not MFM marks, nor the other way round
    EXPECT_TRUE(decode_ibm_mfm(all_revolution_bits(flux_of_cells(ibm_track(sectors, fm), o), pll_tuning(cell_time::fm))).sectors.empty());
}

TEST(IbmMfm, ADamagedTurnIsRepairedFromAnother)
{
    Bytes image = pseudo_random_bytes(9 * 512, 31);
    Cells cells = ibm_track(ibm_sectors(image, 0, 0, 0, 1, 9, 2));
    FluxOptions o;
    o.damage_revolution = 0;
    // 100 bytes into the data of the second sector (gap 50, 614 bytes a
    // sector, 60 to its data), on the first turn only
    o.damage_from = (50 + 614 + 60 + 100) * 16;
    o.damage_to = o.damage_from + 40;
    FluxTrack flux = flux_of_cells(cells, o);
    SectorTrack first = decode_ibm_mfm(revolution_bits(flux, 0, 0, pll_tuning(2000)));
    bool damaged = false;
    for (const Sector& s : first.sectors) damaged = damaged || s.state != SectorState::good;
    EXPECT_TRUE(damaged);
    SectorTrack all = decode_ibm_mfm(all_revolution_bits(flux, pll_tuning(2000)));
    ASSERT_EQ(all.sectors.size(), 9u);
    for (const Sector& s : all.sectors) {
        EXPECT_EQ(s.state, SectorState::good) << s.id;
        EXPECT_EQ(s.data, Bytes(image.begin() + (s.id - 1) * 512, image.begin() + s.id * 512));
    }
}

// --- Amiga ---------------------------------------------------------------

TEST(AmigaMfm, DecodesElevenSectorsAndMarksABadChecksum)
{
    Bytes data = pseudo_random_bytes(11 * 512, 41);
    FluxTrack flux = flux_of_cells(amiga_track(2 * 40 + 1, data.data(), {5}), {});
    SectorTrack t = decode_amiga_mfm(all_revolution_bits(flux, pll_tuning(cell_time::mfm_dd)));
    ASSERT_EQ(t.sectors.size(), 11u);
    for (int k = 0; k < 11; ++k) {
        const Sector& s = t.sectors[static_cast<std::size_t>(k)];
        EXPECT_EQ(s.id, k);
        EXPECT_EQ(s.cylinder, 40);
        EXPECT_EQ(s.head, 1);
        EXPECT_EQ(s.state, k == 5 ? SectorState::data_error : SectorState::good);
        EXPECT_EQ(s.data, Bytes(data.begin() + k * 512, data.begin() + (k + 1) * 512));
    }
}

TEST(AmigaMfm, ADamagedTurnIsRepairedFromAnother)
{
    Bytes data = pseudo_random_bytes(11 * 512, 43);
    Cells cells = amiga_track(0, data.data());
    FluxOptions o;
    o.damage_revolution = 1;
    o.damage_from = cells.size() / 2;
    o.damage_to = o.damage_from + 64;
    SectorTrack t = decode_amiga_mfm(all_revolution_bits(flux_of_cells(cells, o), pll_tuning(2000)));
    ASSERT_EQ(t.sectors.size(), 11u);
    for (const Sector& s : t.sectors) EXPECT_EQ(s.state, SectorState::good) << s.id;
}

}  // namespace
