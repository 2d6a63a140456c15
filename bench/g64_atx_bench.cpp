// CPU time of converting a whole G64 and a whole ATX file, beside pelfry's
// whole run on the bare image (and on the container) in the same run:
//
//     build/bench/g64_atx_bench [runs]
//
// The disks hold the demo story (samples/lantern.z3) where the Commodore 64
// and Atari interpreters expect it, every other sector filler.  The G64 has
// all 35 tracks in the standard layout, each one starting at an odd bit, so
// that every block is off the byte grid; the ATX all 40 tracks.  The
// conversion is timed in-process over many calls (best of `runs` batches);
// pelfry is run as a program, its CPU time taken from the children's
// resource usage, best of `runs`.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/c64_layouts.h"
#include "extract/sources/converters.h"
#include "support/atr_writer.h"
#include "support/atx_writer.h"
#include "support/files.h"
#include "support/g64_writer.h"
#include "support/run.h"

namespace {

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double children_cpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto sec = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

// Best CPU time of one conversion, in milliseconds.
double time_conversion(ImageConverter convert, const Bytes& file, int runs)
{
    constexpr int calls = 100;
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const double start = cpu_now();
        for (int i = 0; i < calls; ++i) {
            ConvertOutput out;
            if (convert(file.data(), file.size(), out) != Failure::none) {
                std::fprintf(stderr, "conversion failed\n");
                std::exit(1);
            }
        }
        best = std::min(best, (cpu_now() - start) / calls);
    }
    return best * 1e3;
}

// Best CPU time of a whole pelfry run on the file, in milliseconds.
double time_pelfry(const ScratchDir& dir, const std::string& name, int runs)
{
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const double before = children_cpu();
        RunResult res = run_pelfry({name, "story.dat"}, dir.path());
        const double spent = children_cpu() - before;
        if (res.status != 0) {
            std::fprintf(stderr, "pelfry failed on %s:\n%s%s", name.c_str(), res.out.c_str(), res.err.c_str());
            return -1;
        }
        best = std::min(best, spent);
    }
    return best * 1e3;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    const Bytes story = read_file(std::string(SAMPLES_DIR) + "/lantern.z3");
    ScratchDir dir;

    const c64_test::Game game = c64_test::lay_game(c64_test::release_of(3, 'C'), story);
    std::vector<Bytes> entries = g64_entries_of(game.disk1);
    for (std::size_t e = 0; e < 70; e += 2) entries[e] = rotate_track_bits(entries[e], 3 + 8 * e);
    const Bytes g64 = make_g64(entries);
    write_file(dir.file("game.d64"), game.disk1);
    write_file(dir.file("game.g64"), g64);

    Bytes atr = make_atr(720);
    put_atr_sectors(atr, 64, story);
    const Bytes atx = atx_from_atr(atr);
    write_file(dir.file("game.atr"), atr);
    write_file(dir.file("game.atx"), atx);

    std::printf("%-6s %8s %12s %14s %14s\n", "file", "bytes", "convert", "pelfry bare", "pelfry file");
    std::printf("%-6s %8zu %9.3f ms %11.3f ms %11.3f ms\n", "G64", g64.size(),
                time_conversion(convert_g64, g64, runs), time_pelfry(dir, "game.d64", runs),
                time_pelfry(dir, "game.g64", runs));
    std::printf("%-6s %8zu %9.3f ms %11.3f ms %11.3f ms\n", "ATX", atx.size(),
                time_conversion(convert_atx, atx, runs), time_pelfry(dir, "game.atr", runs),
                time_pelfry(dir, "game.atx", runs));
    return 0;
}
