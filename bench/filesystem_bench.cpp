// Benchmark of the file system listers and the story's choice:
//   filesystem_bench [runs]
// makes a disk of each file system with a 120000-byte story (100000 on the
// 1541) not in a row: AmigaDOS OFS and FFS (the test writer), FAT on a 720K
// ST disk (mtools), D64, D71 and D81 (cc1541), and the MSA of the ST disk
// (hmsa); the disks of missing tools are left out.  For each it reports the
// processor time of listing the files, choosing the story and copying it
// out through its runs (best and median of `runs`, default 200), then
// pelfry's processor time on today's ADF (the story's blocks in a row),
// best of `runs / 10`.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_cpu.h"
#include "extract/filesystems/amigados.h"
#include "extract/filesystems/cbm_dos.h"
#include "extract/filesystems/fat12.h"
#include "extract/filesystems/story_file.h"
#include "extract/images/converters.h"
#include "support/adf_writer.h"
#include "support/amigados_writer.h"
#include "support/files.h"
#include "support/story_builder.h"

namespace {

// Lists, chooses and copies; converts first when the disk is MSA.
void time_disk(const char* name, FileSystemLister list, const Bytes& disk, bool msa, const Bytes& story, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t0 = cpu_now();
        ConvertOutput out;
        const Bytes* image = &disk;
        if (msa) {
            if (convert_msa(disk.data(), disk.size(), out) != nullptr) break;
            image = &out.image;
        }
        std::vector<DiskFile> files;
        list(image->data(), image->size(), files);
        const StoryChoice c = choose_story(image->data(), image->size(), files);
        Bytes copy(c.file < 0 ? 0 : std::size_t(c.length));
        if (c.file >= 0)
            read_file_bytes(image->data(), image->size(), files[std::size_t(c.file)], 0, copy.data(), copy.size());
        times.push_back(cpu_now() - t0);
        if (copy != story) {
            std::fprintf(stderr, "%s: the story did not come out\n", name);
            std::exit(1);
        }
    }
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    std::printf("%-22s %8zu bytes: best %.3f ms, median %.3f ms of %d\n", name, disk.size(), times.front() * 1e3,
                times[times.size() / 2] * 1e3, runs);
}

bool run(const ScratchDir& dir, const std::string& command)
{
    return std::system(("cd '" + dir.path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    StoryOptions o;
    o.version = 5;
    o.length = 120000;
    const Bytes story = make_story(o);
    o.length = 100000;
    const Bytes small = make_story(o);
    const std::vector<AmigaOp> ops = {{"Filler", pseudo_random_bytes(30000, 1), false},
                                      {"Other", pseudo_random_bytes(9000, 2), false},
                                      {"Filler", {}, true},
                                      {"Game/Story.Data", story, false}};
    time_disk("AmigaDOS OFS", list_amigados, make_amigados(ops, {0, false, "Games"}), false, story, runs);
    time_disk("AmigaDOS FFS", list_amigados, make_amigados(ops, {1, false, "Games"}), false, story, runs);

    ScratchDir dir;
    write_file(dir.file("story"), story);
    write_file(dir.file("small"), small);
    write_file(dir.file("filler"), pseudo_random_bytes(30000, 1));
    if (run(dir, "export MTOOLS_SKIP_CHECK=1; mformat -i st.st -C -t 80 -h 2 -s 9 -a :: && mcopy -i st.st filler ::A &&"
                 " mcopy -i st.st filler ::B && mdel -i st.st ::A && mcopy -i st.st story ::STORY.DAT")) {
        time_disk("FAT, ST 720K", list_fat, read_file(dir.file("st.st")), false, story, runs);
        run(dir, "hmsa st.st");
        if (file_exists(dir.file("st.msa")))
            time_disk("FAT, ST 720K as MSA", list_fat, read_file(dir.file("st.msa")), true, story, runs);
    }
    if (run(dir, "cc1541 -q -f filler -w filler -f story -w small d.d64 && cc1541 -q -f filler -w filler -f story -w story d.d71 &&"
                 " cc1541 -q -f filler -w filler -f story -w story d.d81")) {
        time_disk("CBM DOS, D64", list_cbm_dos, read_file(dir.file("d.d64")), false, small, runs);
        time_disk("CBM DOS, D71", list_cbm_dos, read_file(dir.file("d.d71")), false, story, runs);
        time_disk("CBM DOS, D81", list_cbm_dos, read_file(dir.file("d.d81")), false, story, runs);
    }

    write_file(dir.file("today.adf"), make_adf({{"Story.Data", story, 0}}));
    double best = 1e9;
    for (int i = 0; i < std::max(5, runs / 10); ++i) best = std::min(best, pelfry_cpu(dir.path(), "today.adf", "out.z5"));
    std::printf("pelfry today.adf (story in a row): best %.3f ms CPU\n", best * 1e3);
    return 0;
}
