// Benchmark of the WOZ converter:
//   woz_bench [runs]
// writes a 35-track WOZ 1 and WOZ 2 of a DOS-order disk holding the bundled
// sample story (the test writer's, every track turned off byte boundaries),
// then reports
//   - the processor time of one conversion in this process (best and median
//     of `runs` conversions, default 200);
//   - the processor time (user + system) of pelfry on the WOZ 2 file and on
//     the equivalent .do, best of `runs / 10` runs of each, interleaved.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_cpu.h"
#include "extract/sources/converters.h"
#include "extract/machines/machines.h"
#include "support/apple2_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/woz_writer.h"

namespace {

void time_conversions(const char* name, const Bytes& woz, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        ConvertOutput out;
        double t0 = cpu_now();
        const Failure failure = convert_woz(woz.data(), woz.size(), out);
        times.push_back(cpu_now() - t0);
        if (failure != Failure::none) {
            std::fprintf(stderr, "%s: %s\n", name, failure_text(failure));
            std::exit(1);
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("convert_woz %s (%zu bytes): best %.3f ms, median %.3f ms of %d\n", name, woz.size(),
                times.front() * 1e3, times[times.size() / 2] * 1e3, runs);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    Bytes story = load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3");
    Bytes dsk = dsk_image(story, 48, order_dos);
    Bytes woz1 = woz_from_dsk(dsk, 1), woz2 = woz_from_dsk(dsk, 2);
    time_conversions("WOZ 1", woz1, runs);
    time_conversions("WOZ 2", woz2, runs);
    Bytes side = pseudo_random_bytes(nib_side_bytes, 1);
    time_conversions("WOZ 2, 18 sectors", woz_from_nib(nib_image(side)), runs);

    ScratchDir dir;
    write_file(dir.file("disk.woz"), woz2);
    write_file(dir.file("disk.do"), dsk);
    double best_woz = 1e9, best_do = 1e9;
    for (int i = 0; i < std::max(5, runs / 10); ++i) {
        best_woz = std::min(best_woz, pelfry_cpu(dir.path(), "disk.woz", "out.z3"));
        best_do = std::min(best_do, pelfry_cpu(dir.path(), "disk.do", "out.z3"));
    }
    std::printf("pelfry disk.woz: best %.3f ms CPU; pelfry disk.do: best %.3f ms CPU\n", best_woz * 1e3,
                best_do * 1e3);
    return 0;
}
