// CPU time of listing a disk's file system and copying the story out
// through its runs, per disk (in-process, best of RUNS):
//   filesystems_bench [RUNS]
// The disks come from the test-side writers, and the HFS and CP/M ones
// from hfsutils and cpmtools where they are installed; every story lies
// scattered over its disk.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/images/converters.h"
#include "support/apple_fs_writer.h"
#include "support/files.h"
#include "support/mac_fs_writer.h"
#include "support/story_builder.h"

namespace {

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Lists and copies the largest file; its size, or 0 when nothing listed.
std::size_t take_story(const std::function<const char*(const Bytes&, std::vector<DiskFile>&)>& list, const Bytes& disk)
{
    std::vector<DiskFile> files;
    if (list(disk, files) != nullptr || files.empty()) return 0;
    const DiskFile* big = &files[0];
    for (const DiskFile& f : files)
        if (f.length > big->length) big = &f;
    Bytes out;
    for (const FileRun& r : big->runs) out.insert(out.end(), disk.begin() + r.offset, disk.begin() + r.offset + r.length);
    return out.size();
}

void bench(const char* what, const Bytes& disk, FileSystemLister lister, int runs,
           ImageConverter convert = nullptr)
{
    auto list = [&](const Bytes& image, std::vector<DiskFile>& files) {
        return lister(image.data(), image.size(), files);
    };
    double best = 1e9;
    std::size_t got = 0;
    for (int i = 0; i < runs; ++i) {
        const double start = cpu_now();
        if (convert != nullptr) {
            ConvertOutput out;
            if (convert(disk.data(), disk.size(), out) != nullptr) std::abort();
            got = take_story(list, out.image);
        } else {
            got = take_story(list, disk);
        }
        best = std::min(best, cpu_now() - start);
    }
    std::printf("%-34s %8zu bytes  %8.3f ms\n", what, got, best * 1e3);
}

Bytes story_of(int version, std::size_t length)
{
    StoryOptions o;
    o.version = version;
    o.length = length;
    return make_story(o);
}

// Runs a shell command in dir; false when it fails (a tool missing).
bool shell(const ScratchDir& dir, const std::string& cmd)
{
    return std::system(("cd '" + dir.path() + "' && export HOME='" + dir.path() + "' && (" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    const Bytes s100 = story_of(3, 100000), s200 = story_of(5, 200000);
    bench("DOS 3.3, 100 KB story", make_dos3_disk(16, {{"STORY", 0x04, s100}}, true), list_apple_dos33, runs);
    bench("DOS 3.2, 60 KB story", make_dos3_disk(13, {{"STORY", 0x04, story_of(3, 60000)}}, true), list_apple_dos32, runs);
    bench("ProDOS 800K, 200 KB tree file", make_prodos_volume(1600, {{"GAMES/STORY", s200}}, true), list_prodos, runs);
    const Bytes mfs = make_mfs_disk({{"Story", s200}}, true);
    bench("MFS 400K, 200 KB story", mfs, list_mfs, runs);
    bench("DiskCopy 4.2 of it, converted too", make_dc42(mfs, "Bench", true), list_mfs, runs, convert_dc42);

    ScratchDir dir;
    write_file(dir.file("story"), s200);
    write_file(dir.file("small"), Bytes(8000, 's'));
    std::string fill = "hformat -l Bench v.img && hmount v.img";
    for (int i = 0; i < 90; ++i) fill += " && hcopy -r small :s" + std::to_string(i);
    for (int i = 0; i < 90; i += 2) fill += " && hdel :s" + std::to_string(i);
    fill += " && hcopy -r story :Story && humount";
    write_file(dir.file("v.img"), Bytes(819200, 0));
    if (shell(dir, fill)) {
        const Bytes hfs = read_file(dir.file("v.img"));
        bench("HFS 800K (hfsutils), 200 KB story", hfs, list_hfs, runs);
        bench("DiskCopy 4.2 of it, converted too", make_dc42(hfs, "Bench", true), list_hfs, runs, convert_dc42);
    } else {
        std::printf("HFS: hfsutils not installed, skipped\n");
    }
    write_file(dir.file("s80"), story_of(3, 80000));
    if (shell(dir, "mkfs.cpm -f kpii k.img && for i in 1 2 3 4; do cpmcp -f kpii k.img small 0:f$i; done && "
                   "cpmrm -f kpii k.img 0:f2 && cpmcp -f kpii k.img s80 0:story.dat")) {
        Bytes k = read_file(dir.file("k.img"));
        k.resize(204800, 0xE5);
        bench("CP/M Kaypro II (cpmtools), 80 KB", k, list_cpm, runs);
    } else {
        std::printf("CP/M: cpmtools not installed, skipped\n");
    }
    return 0;
}
