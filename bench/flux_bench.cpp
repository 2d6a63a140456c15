// Benchmark of the flux level:
//   flux_bench [runs]
// reports the processor time (best of `runs`, default 5) of
//   - the PLL alone, in million transitions a second on one core, over a
//     long run of jittered double-density MFM flux;
//   - flux to cells of a whole 5.25-inch SCP of 3 revolutions: an Apple II
//     disk (35 tracks of 16 sectors) and a C64 disk (35 tracks, each zone at
//     its own rate), the SCP read included (their codecs come later);
//   - flux to cells to sectors of a whole 3.5-inch Amiga SCP of 3
//     revolutions (80 cylinders, 2 sides), every sector checked good.
// The files are made by the test writers (jitter 10 %, drift 3 %).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <vector>

#include "extract/codecs/amiga_mfm.h"
#include "extract/media/convert.h"
#include "extract/flux/pll.h"
#include "extract/machines/machines.h"
#include "extract/sources/flux_disk.h"
#include "extract/sources/scp.h"
#include "support/files.h"
#include "support/flux_writer.h"
#include "support/g64_writer.h"
#include "support/woz_writer.h"

namespace {

double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double best_of(int runs, const std::function<void()>& work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        double t0 = cpu_now();
        work();
        best = std::min(best, cpu_now() - t0);
    }
    return best;
}

FluxTrack flux(const Cells& cells, std::uint32_t cell_ns, int seed, TrackPlace place)
{
    FluxOptions o;
    o.cell_ns = cell_ns;
    o.seed = static_cast<std::uint32_t>(seed);
    return flux_of_cells(cells, o, place);
}

// Reads the SCP and runs every track's revolutions through the PLL, then
// through `decode` (which returns good sectors); the total of those.
std::size_t decode_scp(const Bytes& scp, const std::function<std::uint32_t(const FluxTrack&)>& cell_ns,
                       const std::function<std::size_t(const BitTrack&)>& decode, std::size_t& cells)
{
    SourceTracks src;
    if (read_scp(scp.data(), scp.size(), src) != Failure::none) {
        std::fprintf(stderr, "bad SCP\n");
        std::exit(1);
    }
    std::size_t good = 0;
    cells = 0;
    for (const FluxTrack& t : src.flux) {
        BitTrack bits = all_revolution_bits(t, pll_tuning(cell_ns(t)));
        cells += bits.bit_count;
        good += decode(bits);
    }
    return good;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // The PLL alone.
    Bytes sector_data = pseudo_random_bytes(18 * 512, 3);
    Cells pc = ibm_track(ibm_sectors(sector_data, 0, 0, 0, 1, 18, 2), {false, 80, 22, 84, 12500});
    FluxOptions many;
    many.revolutions = 20;  // within the PLL's bound of cells
    FluxTrack long_run = flux_of_cells(pc, many);
    std::size_t bits = 0;
    double pll = best_of(runs, [&] { bits = flux_to_bits(long_run, 0, SIZE_MAX, pll_tuning(cell_time::mfm_hd)).bit_count; });
    std::printf("PLL: %zu transitions (%zu cells) in %.1f ms: %.1f million transitions a second\n",
                long_run.intervals.size(), bits, pll * 1e3, static_cast<double>(long_run.intervals.size()) / pll / 1e6);

    // Apple II: 35 tracks of the 16-sector format.
    std::vector<FluxTrack> apple;
    std::vector<WozTrack> woz = dsk_tracks(pseudo_random_bytes(143360, 5), false);
    for (int t = 0; t < 35; ++t)
        apple.push_back(flux(cells_of_bits(woz[static_cast<std::size_t>(t)].bits, woz[static_cast<std::size_t>(t)].bit_count),
                             cell_time::apple_gcr, t + 1, TrackPlace{t, 0, 0}));
    Bytes apple_scp = scp_file(apple, {0x20, 0, 1});
    const std::size_t apple2_bytes = 143360;
    std::size_t cells = 0;
    double apple_time = best_of(runs, [&] {
        decode_scp(apple_scp, [](const FluxTrack&) { return cell_time::apple_gcr; }, [](const BitTrack&) { return std::size_t{0}; }, cells);
    });
    std::printf("Apple II SCP, 35 tracks x 3 revolutions (%zu bytes): flux to %zu cells in %.1f ms\n", apple_scp.size(), cells,
                apple_time * 1e3);

    // C64: 35 tracks, the zones at their own rates.
    std::vector<FluxTrack> c64;
    Bytes d64 = pseudo_random_bytes(174848, 7);
    for (int t = 1; t <= 35; ++t) {
        Bytes gcr = g64_standard_track(d64, t);
        // SCP's track numbers are cylinder * 2 + head: a 1541 dump keeps side 0 only
        c64.push_back(flux(cells_of_bits(gcr, gcr.size() * 8), cell_time::c64_zone_ns(t), t, TrackPlace{t - 1, 0, 0}));
    }
    Bytes c64_scp = scp_file(c64, {0x00, 0, 1});
    double c64_time = best_of(runs, [&] {
        decode_scp(c64_scp, [](const FluxTrack& t) { return cell_time::c64_zone_ns(t.place.cylinder + 1); },
                   [](const BitTrack&) { return std::size_t{0}; }, cells);
    });
    std::printf("C64 SCP, 35 tracks x 3 revolutions (%zu bytes): flux to %zu cells in %.1f ms\n", c64_scp.size(), cells,
                c64_time * 1e3);

    // Amiga: 80 cylinders x 2 sides x 11 sectors, through to the sectors.
    Bytes adf = pseudo_random_bytes(901120, 9);
    std::vector<FluxTrack> amiga;
    for (int t = 0; t < 160; ++t)
        amiga.push_back(flux(amiga_track(t, adf.data() + static_cast<std::size_t>(t) * 11 * 512), cell_time::mfm_dd, t + 1,
                             TrackPlace{t / 2, t % 2, 0}));
    Bytes amiga_scp = scp_file(amiga, {0x04, 0, 0});
    std::size_t good = 0;
    double amiga_time = best_of(runs, [&] {
        good = decode_scp(amiga_scp, [](const FluxTrack&) { return cell_time::mfm_dd; },
                          [](const BitTrack& b) {
                              std::size_t n = 0;
                              for (const Sector& s : decode_amiga_mfm(b).sectors) n += s.state == SectorState::good;
                              return n;
                          },
                          cells);
    });
    std::printf("Amiga SCP, 160 tracks x 3 revolutions (%zu bytes): %zu cells, %zu of 1760 sectors good, in %.1f ms\n",
                amiga_scp.size(), cells, good, amiga_time * 1e3);

    // As a reader would: the first turn of each track, the others only
    // where it leaves a sector unread; and the SCP read alone.
    std::size_t first_good = 0;
    double first_time = best_of(runs, [&] {
        SourceTracks src;
        read_scp(amiga_scp.data(), amiga_scp.size(), src);
        first_good = 0;
        for (const FluxTrack& t : src.flux) {
            SectorTrack sectors = decode_amiga_mfm(revolution_bits(t, 0, 0, pll_tuning(cell_time::mfm_dd)));
            std::size_t n = 0;
            for (const Sector& s : sectors.sectors) n += s.state == SectorState::good;
            if (n < 11) {
                n = 0;
                for (const Sector& s : decode_amiga_mfm(all_revolution_bits(t, pll_tuning(cell_time::mfm_dd))).sectors)
                    n += s.state == SectorState::good;
            }
            first_good += n;
        }
    });
    double read_time = best_of(runs, [&] {
        SourceTracks src;
        read_scp(amiga_scp.data(), amiga_scp.size(), src);
    });
    std::printf("Amiga SCP, first clean turn: %zu of 1760 sectors good in %.1f ms (of which reading the SCP %.1f ms)\n",
                first_good, first_time * 1e3, read_time * 1e3);

    // What pelfry does with each: the whole conversion to the bare image
    // (read, first turns, the layout).
    bool made = true;
    for (const auto& [name, file, bytes] : {std::tuple{"Apple II", &apple_scp, apple2_bytes},
                                            std::tuple{"C64", &c64_scp, std::size_t{174848}},
                                            std::tuple{"Amiga", &amiga_scp, std::size_t{901120}}}) {
        ConvertOutput out;
        const Bytes& f = *file;
        double t = best_of(runs, [&] {
            out = ConvertOutput{};
            made = convert_scp(f.data(), f.size(), out) == Failure::none && out.image.size() == bytes && out.damage.empty() && made;
        });
        std::printf("%s SCP to its bare image: %.1f ms\n", name, t * 1e3);
    }
    return good == 1760 && first_good == 1760 && made ? 0 : 1;
}
