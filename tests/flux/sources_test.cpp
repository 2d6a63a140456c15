// The flux file sources: each reads what its test-side writer wrote (and
// what floptool writes), and refuses bad input with the one message.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "extract/codecs/amiga_mfm.h"
#include "extract/codecs/ibm_mfm.h"
#include "extract/flux/pll.h"
#include "extract/sources/a2r.h"
#include "extract/sources/hfe.h"
#include "extract/sources/kryoflux.h"
#include "extract/sources/mfi.h"
#include "extract/sources/scp.h"
#include "extract/sources/woz_flux.h"
#include "flux/fixtures.h"
#include "support/run.h"
#include "support/woz_writer.h"

namespace {

// A double-density PC disk of `cylinders` x 2 sides x 9 sectors.
struct PcDisk {
    Bytes image;
    int cylinders;
    explicit PcDisk(int c, std::uint32_t seed = 9) : image(pseudo_random_bytes(static_cast<std::size_t>(c) * 2 * 9 * 512, seed)), cylinders(c) {}
    std::size_t offset(int c, int h) const { return (static_cast<std::size_t>(c) * 2 + static_cast<std::size_t>(h)) * 9 * 512; }
    Cells cells(int c, int h) const { return ibm_track(ibm_sectors(image, offset(c, h), c, h, 1, 9, 2), {false, 80, 22, 54, 6250}); }
    std::vector<FluxTrack> flux(std::uint32_t cell_ns = 2000) const
    {
        std::vector<FluxTrack> out;
        for (int c = 0; c < cylinders; ++c)
            for (int h = 0; h < 2; ++h) {
                FluxOptions o;
                o.cell_ns = cell_ns;
                o.seed = static_cast<std::uint32_t>(c * 2 + h + 1);
                out.push_back(flux_of_cells(cells(c, h), o, TrackPlace{c, h, 0}));
            }
        return out;
    }
    // Every sector of the track good and as written.
    void expect_track(const SectorTrack& t, int c, int h) const
    {
        ASSERT_EQ(t.sectors.size(), 9u) << c << "/" << h;
        for (const Sector& s : t.sectors) {
            EXPECT_EQ(s.state, SectorState::good);
            EXPECT_EQ(s.cylinder, c);
            EXPECT_EQ(s.head, h);
            const std::size_t at = offset(c, h) + static_cast<std::size_t>(s.id - 1) * 512;
            EXPECT_EQ(s.data, Bytes(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + 512)));
        }
    }
    void expect_flux(const SourceTracks& src) const
    {
        ASSERT_EQ(src.flux.size(), static_cast<std::size_t>(cylinders * 2));
        for (const FluxTrack& f : src.flux)
            expect_track(decode_ibm_mfm(all_revolution_bits(f, pll_tuning(cell_time::mfm_dd))), f.place.cylinder, f.place.head);
    }
};

std::vector<FluxTrack> apple_flux(int tracks)
{
    Bytes dsk = pseudo_random_bytes(143360, 17);
    std::vector<WozTrack> bits = dsk_tracks(dsk, false);
    std::vector<FluxTrack> out;
    for (int t = 0; t < tracks; ++t) {
        FluxOptions o;
        o.cell_ns = cell_time::apple_gcr;
        o.seed = static_cast<std::uint32_t>(t + 5);
        out.push_back(flux_of_cells(cells_of_bits(bits[static_cast<std::size_t>(t)].bits, bits[static_cast<std::size_t>(t)].bit_count), o,
                                    TrackPlace{t, 0, 0}));
    }
    return out;
}

Cells apple_cells(int t)
{
    Bytes dsk = pseudo_random_bytes(143360, 17);
    WozTrack w = dsk_tracks(dsk, false)[static_cast<std::size_t>(t)];
    return cells_of_bits(w.bits, w.bit_count);
}

// The PLL gives back an Apple track's cells from the source's flux, from
// the first index on, for `turns` turns.
void expect_apple_cells(const SourceTracks& src, int tracks, int turns)
{
    ASSERT_EQ(src.flux.size(), static_cast<std::size_t>(tracks));
    for (const FluxTrack& f : src.flux) {
        ASSERT_EQ(f.revolutions.size(), static_cast<std::size_t>(turns));
        Cells got = bits_as_cells(all_revolution_bits(f, pll_tuning(cell_time::apple_gcr)));
        EXPECT_EQ(got, expected_cells(apple_cells(f.place.cylinder), turns)) << f.place.cylinder;
    }
}

TEST(Scp, ReadsItsWritersFile)
{
    PcDisk disk(2);
    for (int resolution : {0, 1}) {
        ScpOptions o;
        o.resolution = resolution;
        SourceTracks src;
        ASSERT_EQ(read_scp(scp_file(disk.flux(), o).data(), scp_file(disk.flux(), o).size(), src), Failure::none);
        EXPECT_EQ(src.disk_type, 0x80);
        for (const FluxTrack& f : src.flux) EXPECT_EQ(f.revolutions.size(), 3u);
        disk.expect_flux(src);
    }
}

TEST(Scp, AmigaTrack)
{
    Bytes data = pseudo_random_bytes(11 * 512, 3);
    std::vector<FluxTrack> tracks{flux_of_cells(amiga_track(3, data.data()), {}, TrackPlace{1, 1, 0})};
    Bytes file = scp_file(tracks, {0x04, 0, 0});
    SourceTracks src;
    ASSERT_EQ(read_scp(file.data(), file.size(), src), Failure::none);
    ASSERT_EQ(src.flux.size(), 1u);
    EXPECT_EQ(src.flux[0].place.cylinder, 1);
    EXPECT_EQ(src.flux[0].place.head, 1);
    SectorTrack t = decode_amiga_mfm(all_revolution_bits(src.flux[0], pll_tuning(cell_time::mfm_dd)));
    ASSERT_EQ(t.sectors.size(), 11u);
    for (const Sector& s : t.sectors) EXPECT_EQ(s.state, SectorState::good);
}

TEST(A2r, ReadsBothVersions)
{
    for (int version : {2, 3}) {
        Bytes file = a2r_file(apple_flux(3), version);
        SourceTracks src;
        ASSERT_EQ(read_a2r(file.data(), file.size(), src), Failure::none) << version;
        EXPECT_EQ(src.disk_type, 1);
        expect_apple_cells(src, 3, 3);
    }
}

TEST(WozFlux, ReadsTheFluxTracks)
{
    Bytes file = woz_flux_file(apple_flux(2));
    SourceTracks src;
    ASSERT_EQ(read_woz_flux(file.data(), file.size(), src), Failure::none);
    ASSERT_EQ(src.flux.size(), 2u);
    for (const FluxTrack& f : src.flux) {
        EXPECT_EQ(f.place.quarter, 0);
        Cells got = bits_as_cells(all_revolution_bits(f, pll_tuning(cell_time::apple_gcr)));
        EXPECT_EQ(got, expected_cells(apple_cells(f.place.cylinder), 1));
    }
    // a WOZ file without flux tracks has none
    Bytes plain = woz_from_dsk(pseudo_random_bytes(143360, 1));
    SourceTracks none;
    EXPECT_EQ(read_woz_flux(plain.data(), plain.size(), none), Failure::none);
    EXPECT_TRUE(none.flux.empty());
}

TEST(KryoFlux, ReadsAStreamFile)
{
    PcDisk disk(1);
    std::vector<FluxTrack> tracks = disk.flux();
    SourceTracks src;
    for (const FluxTrack& t : tracks) {
        Bytes stream = kryoflux_stream(t);
        ASSERT_EQ(read_kryoflux_stream(stream.data(), stream.size(), t.place, src), Failure::none);
        EXPECT_EQ(src.flux.back().revolutions, t.revolutions);
    }
    disk.expect_flux(src);
}

TEST(KryoFlux, TrackNames)
{
    struct Case {
        const char* name;
        bool ok;
        int cylinder, head;
    } cases[] = {{"track00.0.raw", true, 0, 0}, {"track79.1.raw", true, 79, 1}, {"track5.0.raw", false, 0, 0},
                 {"track00.2.raw", false, 0, 0}, {"track00.0.raw.gz", false, 0, 0}, {"trakk00.0.raw", false, 0, 0}};
    for (const Case& c : cases) {
        TrackPlace p;
        EXPECT_EQ(kryoflux_track_name(c.name, p), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(p.cylinder, c.cylinder);
            EXPECT_EQ(p.head, c.head);
        }
    }
}

std::vector<std::array<Cells, 2>> hfe_cylinders(const PcDisk& disk)
{
    std::vector<std::array<Cells, 2>> cylinders;
    for (int c = 0; c < disk.cylinders; ++c) cylinders.push_back({disk.cells(c, 0), disk.cells(c, 1)});
    return cylinders;
}

TEST(Hfe, ReadsBothVersionsCellForCell)
{
    PcDisk disk(2);
    for (int version : {1, 3}) {
        HfeOptions o;
        o.version = version;
        Bytes file = hfe_file(hfe_cylinders(disk), o);
        SourceTracks src;
        ASSERT_EQ(read_hfe(file.data(), file.size(), src), Failure::none) << version;
        ASSERT_EQ(src.bits.size(), 4u);
        for (const BitTrack& t : src.bits) {
            EXPECT_EQ(t.cell_ns, 2000u);
            Cells want = disk.cells(t.place.cylinder, t.place.head);
            Cells got = bits_as_cells(t);
            ASSERT_GE(got.size(), want.size());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
            disk.expect_track(decode_ibm_mfm(t), t.place.cylinder, t.place.head);
        }
    }
    // GCR cells run of four ones: version 3 must keep them apart from opcodes
    HfeOptions o;
    o.version = 3;
    o.bitrate = 125;
    o.sides = 1;
    Cells apple = apple_cells(0);
    Bytes file = hfe_file({{apple, apple}}, o);
    SourceTracks src;
    ASSERT_EQ(read_hfe(file.data(), file.size(), src), Failure::none);
    Cells got = bits_as_cells(src.bits.at(0));
    ASSERT_GE(got.size(), apple.size());
    EXPECT_TRUE(std::equal(apple.begin(), apple.end(), got.begin()));
    EXPECT_EQ(src.bits[0].cell_ns, 4000u);
}

TEST(Hfe, Version3OpcodeArgumentsAreBitReversed)
{
    // SETBITRATE of 250 kbit/s (72, written 0x12) where the header says
    // 125, and SKIPBITS of 3 (written 0xC0) carrying five cells of a byte
    // whose first three are set: the cells and the rate must be the
    // written ones
    PcDisk disk(1);
    for (int bitrate_in_header : {250, 125}) {
        HfeOptions o;
        o.version = 3;
        o.opcodes = true;
        o.bitrate = 250;
        Bytes file = hfe_file(hfe_cylinders(disk), o);
        file[12] = static_cast<std::uint8_t>(bitrate_in_header);
        SourceTracks src;
        ASSERT_EQ(read_hfe(file.data(), file.size(), src), Failure::none);
        ASSERT_EQ(src.bits.size(), 2u);
        for (const BitTrack& t : src.bits) {
            EXPECT_EQ(t.cell_ns, 2000u) << bitrate_in_header;
            Cells want = disk.cells(t.place.cylinder, t.place.head);
            Cells got = bits_as_cells(t);
            ASSERT_GE(got.size(), want.size());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
            disk.expect_track(decode_ibm_mfm(t), t.place.cylinder, t.place.head);
        }
    }
}

// --- floptool, the peer --------------------------------------------------

std::string floptool_or_skip()
{
    return find_tool("floptool");
}

Bytes floptool_convert(const std::string& tool, const std::string& from, const std::string& to, const Bytes& in)
{
    ScratchDir dir;
    write_file(dir.file("in"), in);
    RunResult r = run_program(tool, {"flopconvert", from, to, dir.file("in"), dir.file("out")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return file_exists(dir.file("out")) ? read_file(dir.file("out")) : Bytes{};
}

TEST(Mfi, PcImageThroughFloptool)
{
    std::string tool = floptool_or_skip();
    if (tool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    Bytes image = pseudo_random_bytes(737280, 51);  // 80 cylinders, 2 sides, 9 sectors
    Bytes mfi = floptool_convert(tool, "pc", "mfi", image);
    SourceTracks src;
    ASSERT_EQ(read_mfi(mfi.data(), mfi.size(), src), Failure::none);
    ASSERT_EQ(src.flux.size(), 160u);
    for (const FluxTrack& f : src.flux) {
        SectorTrack t = decode_ibm_mfm(all_revolution_bits(f, pll_tuning(cell_time::mfm_dd)));
        ASSERT_EQ(t.sectors.size(), 9u);
        for (const Sector& s : t.sectors) {
            ASSERT_EQ(s.state, SectorState::good);
            const std::size_t at = ((static_cast<std::size_t>(s.cylinder) * 2 + static_cast<std::size_t>(s.head)) * 9 +
                                    static_cast<std::size_t>(s.id - 1)) * 512;
            ASSERT_EQ(s.data, Bytes(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + 512)));
        }
    }
    // and floptool takes its own MFI back to the same sectors
    EXPECT_EQ(floptool_convert(tool, "mfi", "pc", mfi), image);
}

TEST(Mfi, AmigaImageThroughFloptool)
{
    std::string tool = floptool_or_skip();
    if (tool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    Bytes adf = pseudo_random_bytes(901120, 53);
    Bytes mfi = floptool_convert(tool, "adf", "mfi", adf);
    SourceTracks src;
    ASSERT_EQ(read_mfi(mfi.data(), mfi.size(), src), Failure::none);
    ASSERT_EQ(src.flux.size(), 160u);
    for (const FluxTrack& f : src.flux) {
        SectorTrack t = decode_amiga_mfm(all_revolution_bits(f, pll_tuning(cell_time::mfm_dd)));
        ASSERT_EQ(t.sectors.size(), 11u);
        for (const Sector& s : t.sectors) {
            ASSERT_EQ(s.state, SectorState::good);
            const std::size_t at = ((static_cast<std::size_t>(s.cylinder) * 2 + static_cast<std::size_t>(s.head)) * 11 +
                                    static_cast<std::size_t>(s.id)) * 512;
            ASSERT_EQ(s.data, Bytes(adf.begin() + static_cast<std::ptrdiff_t>(at), adf.begin() + static_cast<std::ptrdiff_t>(at + 512)));
        }
    }
}

TEST(Mfi, GcrImagesThroughFloptoolGiveFlux)
{
    std::string tool = floptool_or_skip();
    if (tool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    struct Case {
        const char* format;
        std::size_t size;
        std::uint32_t cell_ns;
    } cases[] = {{"a2_16sect_dos", 143360, cell_time::apple_gcr}, {"d64", 174848, cell_time::c64_zone_ns(1)}};
    for (const Case& c : cases) {
        Bytes mfi = floptool_convert(tool, c.format, "mfi", pseudo_random_bytes(c.size, 57));
        SourceTracks src;
        ASSERT_EQ(read_mfi(mfi.data(), mfi.size(), src), Failure::none) << c.format;
        ASSERT_GE(src.flux.size(), 35u);
        // a first track the PLL reads as cells at the encoding's rate
        BitTrack bits = revolution_bits(src.flux[0], 0, 0, pll_tuning(c.cell_ns));
        EXPECT_NEAR(static_cast<double>(bits.bit_count) * c.cell_ns, 2e8, 2e8 * 0.03) << c.format;
    }
}

TEST(Hfe, FloptoolReadsItsWritersFile)
{
    std::string tool = floptool_or_skip();
    if (tool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    // floptool takes only a disk of more tracks than half its drive's 84
    PcDisk disk(80);
    Bytes hfe = hfe_file(hfe_cylinders(disk));
    Bytes mfi = floptool_convert(tool, "hfe", "mfi", hfe);
    SourceTracks src;
    ASSERT_EQ(read_mfi(mfi.data(), mfi.size(), src), Failure::none);
    int tracks = 0;
    for (const FluxTrack& f : src.flux) {
        if (f.intervals.empty()) continue;
        ++tracks;
        disk.expect_track(decode_ibm_mfm(all_revolution_bits(f, pll_tuning(cell_time::mfm_dd))), f.place.cylinder,
                          f.place.head);
    }
    EXPECT_EQ(tracks, 160);
}

// --- bad input -------------------------------------------------------------

using Reader = std::function<Failure(const Bytes&, SourceTracks&)>;

struct Kind {
    const char* name;
    Reader read;
    Bytes (*sample)();
};

Bytes scp_sample() { return scp_file(PcDisk(1).flux()); }
Bytes a2r2_sample() { return a2r_file(apple_flux(1), 2); }
Bytes a2r3_sample() { return a2r_file(apple_flux(1), 3); }
Bytes kryoflux_sample() { return kryoflux_stream(PcDisk(1).flux()[0]); }
Bytes hfe1_sample() { return hfe_file(hfe_cylinders(PcDisk(1))); }
Bytes hfe3_sample()
{
    HfeOptions o;
    o.version = 3;
    return hfe_file(hfe_cylinders(PcDisk(1)), o);
}
Bytes woz_sample() { return woz_flux_file(apple_flux(1)); }
// A small MFI written here from the format (floptool's are tested above).
Bytes mfi_sample()
{
    std::vector<std::uint32_t> words;
    const std::uint32_t delta[] = {1000, 4000, 6000, 4000, 8000};
    for (int k = 0; k < 20000; ++k) words.push_back(delta[k % 5]);
    return mfi_file({words});
}

const Kind kinds[] = {
    {"SCP", [](const Bytes& b, SourceTracks& s) { return read_scp(b.data(), b.size(), s); }, scp_sample},
    {"A2R2", [](const Bytes& b, SourceTracks& s) { return read_a2r(b.data(), b.size(), s); }, a2r2_sample},
    {"A2R3", [](const Bytes& b, SourceTracks& s) { return read_a2r(b.data(), b.size(), s); }, a2r3_sample},
    {"KryoFlux", [](const Bytes& b, SourceTracks& s) { return read_kryoflux_stream(b.data(), b.size(), {}, s); }, kryoflux_sample},
    {"HFE1", [](const Bytes& b, SourceTracks& s) { return read_hfe(b.data(), b.size(), s); }, hfe1_sample},
    {"HFE3", [](const Bytes& b, SourceTracks& s) { return read_hfe(b.data(), b.size(), s); }, hfe3_sample},
    {"MFI", [](const Bytes& b, SourceTracks& s) { return read_mfi(b.data(), b.size(), s); }, mfi_sample},
    {"WOZ", [](const Bytes& b, SourceTracks& s) { return read_woz_flux(b.data(), b.size(), s); }, woz_sample},
};

// A read either fails with the one message or gives tracks within bounds;
// and whatever it gives, the PLL and the codecs take without harm.
void expect_sound(const Kind& k, const Bytes& file, const std::string& what, bool must_fail)
{
    SourceTracks src;
    const Failure error = k.read(file, src);
    if (must_fail) {
        EXPECT_NE(error, Failure::none) << k.name << " " << what;
    }
    if (error != Failure::none) {
        EXPECT_STREQ(failure_text(error), "Disk image has bad format");
        return;
    }
    std::size_t total = 0;
    for (const FluxTrack& f : src.flux) {
        EXPECT_LE(f.intervals.size(), flux_track_limit);
        total += f.intervals.size();
        for (std::size_t r : f.revolutions) EXPECT_LE(r, f.intervals.size());
    }
    EXPECT_LE(total, flux_file_transition_limit);
    if (!src.flux.empty()) decode_ibm_mfm(revolution_bits(src.flux[0], 0, 1, pll_tuning(2000)));
    if (!src.bits.empty()) decode_amiga_mfm(src.bits[0]);
}

TEST(FluxBadInput, CutAnywhere)
{
    for (const Kind& k : kinds) {
        const Bytes whole = k.sample();
        expect_sound(k, whole, "whole", false);
        SourceTracks src;
        EXPECT_EQ(k.read(whole, src), Failure::none) << k.name;
        // every cut in the first kilobyte (the headers and tables), then
        // cuts through the data
        std::vector<std::size_t> cuts;
        for (std::size_t n = 0; n < std::min<std::size_t>(whole.size(), 1100); ++n) cuts.push_back(n);
        for (std::size_t n = 1100; n < whole.size(); n += whole.size() / 61 + 1) cuts.push_back(n);
        for (std::size_t n : cuts) {
            Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            expect_sound(k, cut, "cut at " + std::to_string(n), n < 12);
        }
    }
}

TEST(FluxBadInput, FieldsPointingOutside)
{
    // Every 32-bit field of the headers and tables in turn set to a huge
    // value, then to zero.
    for (const Kind& k : kinds) {
        const Bytes whole = k.sample();
        for (std::size_t at = 0; at + 4 <= std::min<std::size_t>(whole.size(), 700); at += at < 64 ? 1 : 4) {
            for (std::uint32_t v : {0xFFFFFFF0u, 0u}) {
                Bytes b = whole;
                for (int k4 = 0; k4 < 4; ++k4) b[at + static_cast<std::size_t>(k4)] = static_cast<std::uint8_t>(v >> (8 * k4));
                expect_sound(k, b, "field at " + std::to_string(at), false);
            }
        }
    }
}

TEST(FluxBadInput, ZeroAndAbsurdCellTimes)
{
    // HFE with no bit rate, or one of 5 Mbit/s
    for (std::uint16_t rate : {std::uint16_t{0}, std::uint16_t{5000}}) {
        Bytes hfe = hfe1_sample();
        hfe[12] = static_cast<std::uint8_t>(rate);
        hfe[13] = static_cast<std::uint8_t>(rate >> 8);
        SourceTracks src;
        EXPECT_STREQ(failure_text(read_hfe(hfe.data(), hfe.size(), src)), "Disk image has bad format");
    }
    // A2R 3 ticks of no length
    Bytes a2r = a2r3_sample();
    std::size_t rwcp = 0;
    for (std::size_t i = 8; i + 4 < a2r.size(); ++i)
        if (std::memcmp(a2r.data() + i, "RWCP", 4) == 0) rwcp = i;
    ASSERT_NE(rwcp, 0u);
    std::memset(a2r.data() + rwcp + 9, 0, 4);
    SourceTracks src;
    EXPECT_STREQ(failure_text(read_a2r(a2r.data(), a2r.size(), src)), "Disk image has bad format");
    // SCP revolutions of no duration
    Bytes scp = scp_sample();
    std::size_t trk = scp[0x10] | scp[0x11] << 8 | scp[0x12] << 16;
    std::memset(scp.data() + trk + 4, 0, 4);
    SourceTracks src2;
    EXPECT_STREQ(failure_text(read_scp(scp.data(), scp.size(), src2)), "Disk image has bad format");
}

// An SCP file of one track with the given words per revolution (the
// durations as if each were 4 us).
Bytes scp_of_words(const std::vector<std::vector<std::uint16_t>>& revolutions)
{
    Bytes f(0x2B0, 0);
    std::memcpy(f.data(), "SCP", 3);
    f[5] = static_cast<std::uint8_t>(revolutions.size());
    f[0x10] = 0xB0;
    f[0x11] = 0x02;
    Bytes trk{'T', 'R', 'K', 0};
    trk.resize(4 + 12 * revolutions.size());
    std::size_t data_at = trk.size();
    for (std::size_t r = 0; r < revolutions.size(); ++r) {
        std::uint32_t fields[3] = {static_cast<std::uint32_t>(revolutions[r].size() * 160 + 1),
                                   static_cast<std::uint32_t>(revolutions[r].size()), static_cast<std::uint32_t>(data_at)};
        for (int k = 0; k < 3; ++k)
            for (int b = 0; b < 4; ++b) trk[4 + 12 * r + 4 * static_cast<std::size_t>(k) + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(fields[k] >> (8 * b));
        data_at += 2 * revolutions[r].size();
    }
    for (const auto& words : revolutions)
        for (std::uint16_t w : words) {
            trk.push_back(static_cast<std::uint8_t>(w >> 8));
            trk.push_back(static_cast<std::uint8_t>(w));
        }
    f.insert(f.end(), trk.begin(), trk.end());
    return f;
}

TEST(FluxBadInput, TransitionCounts)
{
    // no transitions at all: a track without sectors, not an error
    SourceTracks none;
    Bytes empty = scp_of_words({{}, {}});
    ASSERT_EQ(read_scp(empty.data(), empty.size(), none), Failure::none);
    ASSERT_EQ(none.flux.size(), 1u);
    EXPECT_TRUE(decode_ibm_mfm(all_revolution_bits(none.flux[0], pll_tuning(2000))).sectors.empty());
    // ten million transitions: refused, SCP and KryoFlux alike
    Bytes huge = scp_of_words({std::vector<std::uint16_t>(10'000'000, 160)});
    SourceTracks src;
    EXPECT_STREQ(failure_text(read_scp(huge.data(), huge.size(), src)), "Disk image has bad format");
    Bytes stream(10'000'000, 0x30);
    SourceTracks src2;
    EXPECT_STREQ(failure_text(read_kryoflux_stream(stream.data(), stream.size(), {}, src2)), "Disk image has bad format");
    // only overflow words: no transition, and no endless count
    Bytes overflow = scp_of_words({std::vector<std::uint16_t>(100000, 0)});
    SourceTracks src3;
    EXPECT_EQ(read_scp(overflow.data(), overflow.size(), src3), Failure::none);
}

TEST(ScpFirstTurn, IsTheFirstTurnOfTheTwoTurnReading)
{
    // Turns of intervals of 2, 3 and 4 cells at 4 us (160 ticks a cell).
    auto turn = [](std::size_t n, std::uint16_t first = 320) {
        std::vector<std::uint16_t> w(n);
        for (std::size_t k = 0; k < n; ++k) w[k] = static_cast<std::uint16_t>(k == 0 ? first : 320 + 160 * (k * 7 % 3));
        return w;
    };
    std::vector<std::uint16_t> carried = turn(900);
    carried[400] = 0;  // a carry
    carried[3] = 0;    // within the overlap
    carried[4] = 0;
    const std::vector<std::vector<std::vector<std::uint16_t>>> cases = {
        {turn(900), turn(900, 480), turn(900, 640)},
        {turn(900), turn(5), turn(900, 640)},  // the overlap runs on into the third turn
        {turn(900), turn(3), turn(4)},
        {turn(900), turn(900, 480)},
        {turn(900)},
        {carried, turn(900), turn(900)},
        {turn(900), carried, turn(900)},
        {turn(900), turn(5), carried},
        {{}, turn(900), turn(900)},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const Bytes file = scp_of_words(cases[c]);
        SourceTracks one, two;
        ASSERT_EQ(read_scp_first_turn(file.data(), file.size(), one), Failure::none);
        ASSERT_EQ(read_scp_turns(file.data(), file.size(), 2, two), Failure::none);
        ASSERT_EQ(one.flux.size(), 1u);
        EXPECT_EQ(one.flux[0].revolutions.size(), 1u);
        const BitTrack a = revolution_bits(one.flux[0], 0, 0, pll_tuning(4000));
        const BitTrack b = revolution_bits(two.flux[0], 0, 0, pll_tuning(4000));
        EXPECT_EQ(a.bit_count, b.bit_count);
        EXPECT_EQ(a.bits, b.bits);
        FluxTrack track;
        ASSERT_EQ(read_scp_track(file.data(), file.size(), one.flux[0].place, 2, track), Failure::none);
        EXPECT_EQ(track.intervals, two.flux[0].intervals);
        EXPECT_EQ(track.revolutions, two.flux[0].revolutions);
    }
    // Files the whole reading refuses: a later turn's carry past four
    // seconds, a turn of no duration.
    std::vector<std::uint16_t> long_carry(2621, 0);  // 2621 * 65536 ticks of 25 ns
    long_carry.push_back(65535);
    const Bytes too_long = scp_of_words({turn(900), turn(900), long_carry});
    SourceTracks src, src1;
    EXPECT_NE(read_scp_first_turn(too_long.data(), too_long.size(), src), Failure::none);
    EXPECT_NE(read_scp(too_long.data(), too_long.size(), src1), Failure::none);
    Bytes no_time = scp_of_words({turn(900), turn(900), turn(900)});
    std::memset(no_time.data() + 0x2B0 + 4 + 24, 0, 4);  // the third turn of no duration
    SourceTracks src2, src3;
    EXPECT_NE(read_scp_first_turn(no_time.data(), no_time.size(), src2), Failure::none);
    EXPECT_NE(read_scp(no_time.data(), no_time.size(), src3), Failure::none);
}

TEST(FluxBadInput, RevolutionsThatDisagree)
{
    // Turn 0 has a scratch over one sector, turn 1 another sector's, turn
    // 2 is clean: every sector comes out good, from the first clean turn.
    PcDisk disk(1);
    Cells cells = disk.cells(0, 0);
    FluxOptions o;
    std::vector<FluxTrack> turns;
    for (int r = 0; r < 3; ++r) {
        FluxOptions one = o;
        one.revolutions = 1;
        one.seed = static_cast<std::uint32_t>(r + 1);
        if (r < 2) {
            one.damage_revolution = 0;
            one.damage_from = (80 + 614 * static_cast<std::size_t>(r) + 160) * 16;
            one.damage_to = one.damage_from + 48;
        }
        turns.push_back(flux_of_cells(cells, one));
    }
    FluxTrack joined;
    for (const FluxTrack& t : turns) {
        joined.revolutions.push_back(joined.intervals.size());
        joined.intervals.insert(joined.intervals.end(), t.intervals.begin(), t.intervals.end());
    }
    Bytes file = scp_file({joined});
    SourceTracks src;
    ASSERT_EQ(read_scp(file.data(), file.size(), src), Failure::none);
    SectorTrack first = decode_ibm_mfm(revolution_bits(src.flux[0], 0, 0, pll_tuning(2000)));
    EXPECT_EQ(first.sectors.at(0).state, SectorState::data_error);
    disk.expect_track(decode_ibm_mfm(all_revolution_bits(src.flux[0], pll_tuning(2000))), 0, 0);
}

}  // namespace
