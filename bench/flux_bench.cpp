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
//
//   flux_bench --pelfry BIN [--pelfry BIN2 ...] [runs]
// runs the real pelfry instead, whole, on dumps of one disk written to a
// scratch folder: an Amiga disk (ADF, the story where its reader looks)
// and a 720K PC disk (the story at byte 24576), each as an SCP of 3 turns,
// a KryoFlux folder of 3 turns, an HFE and, where floptool is installed,
// floptool's MFI.  For each dump and binary, taken in turn, the best
// processor time (user + system, from wait4) of `runs` (default 5) and the
// largest peak resident set of those runs.  --keep DIR writes the dumps
// there (an existing folder) and leaves them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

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
#include "support/run.h"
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

// --- whole runs of pelfry -------------------------------------------------

struct RunCost {
    double cpu = 0;       // seconds, user + system
    long peak_kib = 0;    // peak resident set
    int status = -1;
};

RunCost run_pelfry_once(const std::string& bin, const std::string& input, const std::string& output)
{
    unlink(output.c_str());
    std::vector<std::string> args = {bin, input, output};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    RunCost c;
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) return c;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    c.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    c.peak_kib = u.ru_maxrss;
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

std::vector<FluxTrack> flux_of_disk(const std::vector<Cells>& cells, const std::vector<TrackPlace>& places)
{
    std::vector<FluxTrack> out;
    for (std::size_t i = 0; i < cells.size(); ++i) out.push_back(flux(cells[i], cell_time::mfm_dd, static_cast<int>(i + 1), places[i]));
    return out;
}

void write_kryoflux(const std::string& folder, const std::vector<FluxTrack>& tracks)
{
    for (const FluxTrack& t : tracks) {
        char name[32];
        std::snprintf(name, sizeof name, "/track%02d.%d.raw", t.place.cylinder, t.place.head);
        write_file(folder + name, kryoflux_stream(t));
    }
}

// Writes the dumps into dir; their names and files.
struct Dump {
    std::string name, path;
};

void write_dumps(const std::string& folder)
{
    auto file = [&](const std::string& name) { return folder + "/" + name; };
    const Bytes story = read_file(std::string(SAMPLES_DIR) + "/lantern.z3");
    const std::string floptool = find_tool("floptool");

    // The Amiga disk: the story's blocks from 942 on, 488 bytes after each
    // block's 24-byte header, as the Amiga reader takes them.
    Bytes adf = pseudo_random_bytes(901120, 9);
    for (std::size_t k = 0, at = 0; at < story.size(); ++k, at += 488)
        std::copy(story.begin() + static_cast<std::ptrdiff_t>(at),
                  story.begin() + static_cast<std::ptrdiff_t>(std::min(story.size(), at + 488)),
                  adf.begin() + static_cast<std::ptrdiff_t>((942 + k) * 512 + 24));
    // The PC disk: 80 cylinders, 2 heads, 9 sectors; filler, the story at
    // 24576.
    Bytes pc(737280, 0xF6);
    std::copy(story.begin(), story.end(), pc.begin() + 24576);
    write_file(file("amiga.adf"), adf);
    write_file(file("pc.img"), pc);

    struct Disk {
        const char* name;
        const char* bare;
        const char* floptool_format;
        std::vector<Cells> cells;
        std::vector<TrackPlace> places;
        std::uint16_t hfe_bitrate;
        std::uint8_t hfe_encoding;
    };
    std::vector<Disk> disks(2);
    disks[0] = {"Amiga", "amiga.adf", "adf", {}, {}, 250, 1};
    for (int t = 0; t < 160; ++t) {
        disks[0].cells.push_back(amiga_track(t, adf.data() + static_cast<std::size_t>(t) * 11 * 512));
        disks[0].places.push_back({t / 2, t % 2, 0});
    }
    disks[1] = {"PC", "pc.img", "pc", {}, {}, 250, 0};
    for (int t = 0; t < 160; ++t) {
        disks[1].cells.push_back(ibm_track(ibm_sectors(pc, static_cast<std::size_t>(t) * 9 * 512, t / 2, t % 2, 1, 9, 2),
                                           {false, 80, 22, 84, 6250}));
        disks[1].places.push_back({t / 2, t % 2, 0});
    }

    for (const Disk& d : disks) {
        const std::string base = file(d.name);
        const std::vector<FluxTrack> tracks = flux_of_disk(d.cells, d.places);
        write_file(base + ".scp", scp_file(tracks));
        const std::string kf = base + "-kryoflux";
        mkdir(kf.c_str(), 0755);
        write_kryoflux(kf, tracks);
        std::vector<std::array<Cells, 2>> cylinders(80);
        for (std::size_t i = 0; i < d.cells.size(); ++i)
            cylinders[static_cast<std::size_t>(d.places[i].cylinder)][static_cast<std::size_t>(d.places[i].head)] = d.cells[i];
        HfeOptions o;
        o.bitrate = d.hfe_bitrate;
        o.encoding = d.hfe_encoding;
        write_file(base + ".hfe", hfe_file(cylinders, o));
        if (!floptool.empty())
            run_program(floptool, {"flopconvert", d.floptool_format, "mfi", file(d.bare), base + ".mfi"});
    }
}

int whole_runs(const std::vector<std::string>& bins, int runs, const std::string& keep)
{
    ScratchDir scratch;
    const std::string folder = keep.empty() ? scratch.path() : keep;
    auto in_folder = [&](const std::string& name) { return folder + "/" + name; };
    // The dumps are written by a child of their own: a child spawned later
    // starts its peak resident set from its parent's at the spawn, which
    // must not be the writers' hundreds of megabytes.
    std::fflush(stdout);
    const pid_t writer = fork();
    if (writer == 0) {
        write_dumps(folder);
        std::fflush(stdout);
        _exit(0);
    }
    int written = 0;
    waitpid(writer, &written, 0);
    if (!WIFEXITED(written) || WEXITSTATUS(written) != 0) return 1;
    std::vector<Dump> dumps;
    for (const char* machine : {"Amiga", "PC"}) {
        const std::string base = in_folder(machine), name = machine;
        dumps.push_back({name + " SCP", base + ".scp"});
        dumps.push_back({name + " KryoFlux", base + "-kryoflux/track00.0.raw"});
        dumps.push_back({name + " HFE", base + ".hfe"});
        if (file_exists(base + ".mfi")) dumps.push_back({name + " MFI (floptool)", base + ".mfi"});
        else std::printf("%s: floptool not installed, no MFI row\n", machine);
    }
    // The floor: a process that does nothing.
    dumps.push_back({"(/bin/true)", ""});

    std::printf("%-22s", "whole pelfry run");
    for (std::size_t b = 0; b < bins.size(); ++b) std::printf(" | binary %zu: CPU, peak RSS", b + 1);
    std::printf("\n");
    bool all_ok = true;
    for (const Dump& d : dumps) {
        std::vector<RunCost> best(bins.size());
        for (RunCost& c : best) c.cpu = 1e9, c.peak_kib = 0, c.status = 0;
        for (int r = 0; r < runs; ++r)
            for (std::size_t b = 0; b < bins.size(); ++b) {
                const RunCost c = d.path.empty() ? run_pelfry_once("/bin/true", "-", "-")
                                                 : run_pelfry_once(bins[b], d.path, in_folder("out.z3"));
                best[b].cpu = std::min(best[b].cpu, c.cpu);
                best[b].peak_kib = std::max(best[b].peak_kib, c.peak_kib);
                if (c.status != 0) best[b].status = c.status;
            }
        std::printf("%-22s", d.name.c_str());
        for (const RunCost& c : best) {
            std::printf(" | %7.1f ms %6.1f MiB%s", c.cpu * 1e3, static_cast<double>(c.peak_kib) / 1024.0,
                        c.status == 0 ? "" : " (failed)");
            all_ok = all_ok && c.status == 0;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> bins;
    std::string keep;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pelfry") == 0 && i + 1 < argc)
            bins.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = argv[++i];
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    if (!bins.empty()) return whole_runs(bins, runs, keep);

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
