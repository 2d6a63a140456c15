// Conversion time of ImageDisk and Teledisk files, against pelfry on the
// bare raw volume in the same run:
//   pcimage_bench [RUNS]
// For each file: the CPU time of the converter alone (in-process, best of
// RUNS), and the CPU time of a whole pelfry run on the file and on the raw
// volume it holds (child processes, best of RUNS, taken in turn).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "extract/sources/converters.h"
#include "support/files.h"
#include "support/imd_writer.h"
#include "support/td0_writer.h"

extern char** environ;

namespace {

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double convert_cpu(ImageConverter convert, const Bytes& file, int runs)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        ConvertOutput out;
        const double start = cpu_now();
        if (convert(file.data(), file.size(), out) != Failure::none) std::abort();
        best = std::min(best, cpu_now() - start);
    }
    return best;
}

// CPU time (user + system) of one pelfry run on the file.
double pelfry_cpu(const std::string& dir, const std::string& file)
{
    const std::string in = dir + "/" + file, out = dir + "/out.dat";
    std::vector<std::string> args = {PELFRY_BIN, in, out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, PELFRY_BIN, &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    int status;
    rusage u{};
    wait4(pid, &status, 0, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    ScratchDir dir;
    const Bytes story = read_file(std::string(SAMPLES_DIR) + "/lantern.z3");

    struct Disk {
        const char* name;
        PcGeometry g;
        bool noise;  // every sector random, else a boot disk: filler and the story
    };
    const Disk disks[] = {{"360K boot disk", pc_360k, false}, {"1.44M of noise", pc_1440k, true}};
    std::printf("%-16s %-22s %9s %10s %10s %9s\n", "disk", "file", "size", "convert", "pelfry", "bare");
    for (const Disk& d : disks) {
        Bytes volume = d.noise ? pseudo_random_bytes(d.g.volume_bytes(), 7) : Bytes(d.g.volume_bytes(), 0xF6);
        std::copy(story.begin(), story.end(), volume.begin() + 24576);
        write_file(dir.file("bare.img"), volume);
        Td0Options advanced;
        advanced.advanced = true;
        const struct {
            const char* what;
            const char* file;
            ImageConverter convert;
            Bytes bytes;
        } files[] = {
            {"ImageDisk", "disk.imd", convert_imd, make_imd(imd_tracks_of(volume, d.g))},
            {"Teledisk", "disk.td0", convert_td0, make_td0(td0_tracks_of(volume, d.g, td0_as_teledisk))},
            {"Teledisk compressed", "disk.td0", convert_td0,
             make_td0(td0_tracks_of(volume, d.g, td0_as_teledisk), advanced)},
        };
        for (const auto& f : files) {
            write_file(dir.file(f.file), f.bytes);
            const double convert = convert_cpu(f.convert, f.bytes, runs);
            double whole = 1e9, bare = 1e9;
            for (int i = 0; i < runs; ++i) {
                whole = std::min(whole, pelfry_cpu(dir.path(), f.file));
                bare = std::min(bare, pelfry_cpu(dir.path(), "bare.img"));
            }
            std::printf("%-16s %-22s %9zu %8.2fms %8.2fms %7.2fms\n", d.name, f.what, f.bytes.size(),
                        convert * 1e3, whole * 1e3, bare * 1e3);
        }
    }
    return 0;
}
