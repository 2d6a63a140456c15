// Benchmark of the sector map: what drawing adds to the reading of an image.
//   map_bench [runs]
// For each image (a DOS-order sector image, its WOZ, an Apple II SCP of
// three turns a track), the processor time in this process, the story kept
// in memory, best of `runs` (default 100): an extraction without a map; one
// with the map kept (the layouts' records, the blocks of a bare image, and
// for the flux dump every turn read for its clean count); the SVG drawn
// from that map alone; and a whole pelfry run of the classic form.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_cpu.h"
#include "extract/extraction/extraction.h"
#include "extract/flux/pll.h"
#include "maps/svg_map.h"
#include "support/apple2_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/flux_writer.h"
#include "support/woz_writer.h"

namespace {

ExtractionResult read(const std::string& path, bool keep)
{
    ExtractionOptions o;
    o.transcript = nullptr;
    o.warnings = nullptr;
    o.keep_maps = keep;
    ExtractionResult r = run_extraction({path}, o);
    if (r.verdict != Verdict::good) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), r.message.c_str());
        std::exit(1);
    }
    return r;
}

double best_read(int runs, const std::string& path, bool keep)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double t0 = cpu_now();
        read(path, keep);
        best = std::min(best, cpu_now() - t0);
    }
    return best;
}

double best_drawing(int runs, const ExtractionResult& r, std::size_t& bytes)
{
    MapStory story;
    story.have_story = r.have_story;
    story.release = r.release;
    story.serial = r.serial;
    story.verdict = "good";
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double t0 = cpu_now();
        bytes = svg_document(r.maps, story).size();
        best = std::min(best, cpu_now() - t0);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 100;
    const Bytes story = load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3");
    const Bytes dsk = dsk_image(story, 48, order_dos);
    ScratchDir dir;
    write_file(dir.file("disk.woz"), woz_from_dsk(dsk, 2));

    const std::vector<WozTrack> woz = dsk_tracks(dsk, false);
    std::vector<FluxTrack> flux;
    for (int t = 0; t < 35; ++t) {
        const WozTrack& w = woz[static_cast<std::size_t>(t)];
        FluxOptions o;
        o.cell_ns = cell_time::apple_gcr;
        o.seed = static_cast<std::uint32_t>(t + 1);
        flux.push_back(flux_of_cells(cells_of_bits(w.bits, w.bit_count), o, {t, 0, 0}));
    }
    ScpOptions so;
    so.disk_type = 0x20;
    write_file(dir.file("disk.scp"), scp_file(flux, so));
    write_file(dir.file("disk.dsk"), dsk);

    for (const char* name : {"disk.dsk", "disk.woz", "disk.scp"}) {
        const std::string path = dir.file(name);
        best_read(2, path, true);  // warm
        const double plain = best_read(runs, path, false);
        const double kept = best_read(runs, path, true);
        std::size_t bytes = 0;
        const double drawing = best_drawing(runs, read(path, true), bytes);
        const double whole = pelfry_cpu(dir.path(), name, "out.z3");
        std::printf("%-9s read %.3f ms, with the map kept %.3f ms, the SVG drawn %.3f ms (%zu bytes); "
                    "the drawing %.1f %% of the map's read, %.1f %% of a whole pelfry run (%.2f ms)\n",
                    name, plain * 1e3, kept * 1e3, drawing * 1e3, bytes, drawing / kept * 100,
                    drawing / whole * 100, whole * 1e3);
    }
    return 0;
}
