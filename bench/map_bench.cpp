// Benchmark of the sector map: what drawing adds to the reading of an image.
//   map_bench [--keep DIR] [runs]
// For each image (a DOS-order sector image, its WOZ, the Apple II disk as
// an SCP and as a KryoFlux folder of three turns a track), the processor
// time in this process, the story kept in memory, best of `runs` (default
// 100): an extraction without a map; one with the map kept (the layouts'
// records, the blocks of a bare image, and for a flux dump every turn read
// for its clean count); the SVG drawn from that map alone; and whole
// pelfry runs (user + system of the child) of the classic form, of --map
// and of -l (the confidence column counts the turns as a map does).
//
// Then the floor of an honest count on the SCP by decoding: the PLL alone
// over every turn after the first of every track (the count reads each
// turn's cells; the reading itself needs only the first turn of a clean
// track); and what the count runs instead, the proof that those turns read
// to the first turn's cells (turns_as_counted).
// --keep DIR writes the images there (an existing folder) and leaves them.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_cpu.h"
#include "extract/extraction/extraction.h"
#include "extract/flux/pll.h"
#include "maps/svg_map.h"
#include "support/apple2_writer.h"
#include "support/damaged_images.h"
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

double best_run(int runs, const std::string& dir, const std::vector<std::string>& args)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, pelfry_args_cpu(dir, args, {"out.z3", "map.svg"}));
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 100;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = argv[++i];
        else
            runs = std::max(5, std::atoi(argv[i]));
    }
    const Bytes story = load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3");
    const Bytes dsk = dsk_image(story, 48, order_dos);
    ScratchDir scratch;
    const std::string folder = keep.empty() ? scratch.path() : keep;
    auto in_folder = [&](const std::string& name) { return folder + "/" + name; };
    write_file(in_folder("disk.woz"), woz_from_dsk(dsk, 2));

    const std::vector<FluxTrack> flux = apple_flux(-1);  // the same disk, three turns a track
    ScpOptions so;
    so.disk_type = 0x20;
    write_file(in_folder("disk.scp"), scp_file(flux, so));
    write_file(in_folder("disk.dsk"), dsk);
    mkdir(in_folder("kryoflux").c_str(), 0777);
    for (int t = 0; t < 35; ++t) {
        char name[32];
        std::snprintf(name, sizeof name, "kryoflux/track%02d.0.raw", t);
        write_file(in_folder(name), kryoflux_stream(flux[static_cast<std::size_t>(t)]));
    }

    for (const char* name : {"disk.dsk", "disk.woz", "disk.scp", "kryoflux/track00.0.raw"}) {
        const std::string path = in_folder(name);
        best_read(2, path, true);  // warm
        const double plain = best_read(runs, path, false);
        const double kept = best_read(runs, path, true);
        std::size_t bytes = 0;
        const double drawing = best_drawing(runs, read(path, true), bytes);
        const int whole_runs = std::max(5, runs / 10);
        const double classic = best_run(whole_runs, folder, {name, "out.z3"});
        const double mapped = best_run(whole_runs, folder, {"--map", "-o", "map.svg", name});
        const double listed = best_run(whole_runs, folder, {"-l", name});
        std::printf("%-22s read %.3f ms, with the map kept %.3f ms (+%.0f %%), the SVG drawn %.3f ms (%zu bytes); "
                    "whole runs: classic %.2f ms, --map %.2f ms (+%.0f %%), -l %.2f ms (+%.0f %%)\n",
                    name, plain * 1e3, kept * 1e3, (kept / plain - 1) * 100, drawing * 1e3, bytes, classic * 1e3,
                    mapped * 1e3, (mapped / classic - 1) * 100, listed * 1e3, (listed / classic - 1) * 100);
    }

    // The floor: the cells of every turn after the first, which a count of
    // the turns that read each sector must look at.
    double floor = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double t0 = cpu_now();
        std::size_t cells = 0;
        for (const FluxTrack& f : flux)
            for (std::size_t k = 1; k < f.revolutions.size(); ++k)
                cells += revolution_bits(f, k, 0, pll_tuning(cell_time::apple_gcr)).bit_count;
        floor = std::min(floor, cpu_now() - t0);
        if (cells == 0) std::fprintf(stderr, "no cells\n");
    }
    std::printf("the PLL alone over the SCP's later turns: %.3f ms\n", floor * 1e3);

    // What the count does instead where it can: show that each later turn
    // reads to the first turn's cells, from the cells each of the first
    // turn's transitions made (kept when the first turn was read).
    std::vector<std::vector<std::uint8_t>> counts(flux.size());
    for (std::size_t t = 0; t < flux.size(); ++t) revolution_bits(flux[t], 0, 0, pll_tuning(cell_time::apple_gcr), &counts[t]);
    double shown = 1e9;
    std::size_t turns_shown = 0, turns_tried = 0;
    for (int i = 0; i < runs; ++i) {
        const double t0 = cpu_now();
        std::size_t ok = 0, tried = 0;
        for (std::size_t t = 0; t < flux.size(); ++t) {
            std::vector<TurnSpan> spans(flux[t].revolutions.size() - 1);
            for (std::size_t k = 1; k < flux[t].revolutions.size(); ++k)
                revolution_span(flux[t], k, 0, spans[k - 1].first, spans[k - 1].end);
            for (const auto& r : turns_as_counted(flux[t], spans, counts[t], pll_tuning(cell_time::apple_gcr))) {
                ++tried;
                if (r) ++ok;
            }
        }
        shown = std::min(shown, cpu_now() - t0);
        turns_shown = ok;
        turns_tried = tried;
    }
    std::printf("the proof that they read as the first turn instead: %.3f ms (%zu of %zu turns shown)\n", shown * 1e3,
                turns_shown, turns_tried);
    return 0;
}
