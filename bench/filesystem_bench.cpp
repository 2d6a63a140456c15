// Benchmark of the file system listers and the story's choice:
//   filesystem_bench [runs]
// makes a disk of each file system with its story not in a row: AmigaDOS
// OFS and FFS (the test writer), FAT on a 720K ST disk (mtools), D64, D71
// and D81 (cc1541), the MSA of the ST disk (hmsa), DOS 3.3, DOS 3.2,
// ProDOS and MFS (the test writers), HFS (hfsutils), DiskCopy 4.2 of the
// Macintosh disks and a Kaypro II CP/M disk (cpmtools); the disks of
// missing tools are left out.  For each it reports the processor time of
// listing the files, choosing the story and copying it out through its runs
// (best and median of `runs`, default 200).  Then, end to end, pelfry's
// processor time on the disks of the kinds read through their file system
// (ST, MSA, raw Macintosh HFS and MFS, DiskCopy, D71, D81, an ADF whose
// story is not in a row) against pelfry on today's bare images (an ADF and
// a D64 whose story lies where their readers look), best of `runs / 10`
// each, in the same run: the difference is what the file system costs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_cpu.h"
#include "extract/filesystems/amigados.h"
#include <tuple>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/trsdos.h"
#include "extract/filesystems/cbm_dos.h"
#include "extract/filesystems/fat12.h"
#include "extract/filesystems/rt11.h"
#include "extract/filesystems/ti_disk.h"
#include "extract/filesystems/story_file.h"
#include "extract/sources/converters.h"
#include "extract/sources/ti_rx.h"
#include "support/ti_rt11_writer.h"
#include "support/adf_writer.h"
#include "support/amigados_writer.h"
#include "support/apple_fs_writer.h"
#include "support/c64_layouts.h"
#include "support/d64_writer.h"
#include "support/files.h"
#include "support/mac_fs_writer.h"
#include "support/story_builder.h"
#include "support/trs80_writer.h"

namespace {

// Lists, chooses and copies; converts first when there is a converter.
void time_disk(const char* name, FileSystemLister list, const Bytes& disk, ImageConverter convert, const Bytes& story,
               int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t0 = cpu_now();
        ConvertOutput out;
        const Bytes* image = &disk;
        if (convert != nullptr) {
            if (convert(disk.data(), disk.size(), out) != Failure::none) break;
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
    std::printf("%-34s %8zu bytes: best %.3f ms, median %.3f ms of %d\n", name, disk.size(), times.front() * 1e3,
                times[times.size() / 2] * 1e3, runs);
}

// CPU time (user + system) of one run of a tool in dir, its output thrown
// away; negative when it did not end well.
double tool_cpu(const std::string& dir, const std::vector<std::string>& args)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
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
    o.version = 3;
    const Bytes s100 = make_story(o);
    o.length = 60000;
    const Bytes s60 = make_story(o);
    o.version = 5;
    o.length = 200000;
    const Bytes s200 = make_story(o);
    const std::vector<AmigaOp> ops = {{"Filler", pseudo_random_bytes(30000, 1), false},
                                      {"Other", pseudo_random_bytes(9000, 2), false},
                                      {"Filler", {}, true},
                                      {"Game/Story.Data", story, false}};
    const Bytes ofs = make_amigados(ops, {0, false, "Games"});
    time_disk("AmigaDOS OFS", list_amigados, ofs, nullptr, story, runs);
    time_disk("AmigaDOS FFS", list_amigados, make_amigados(ops, {1, false, "Games"}), nullptr, story, runs);
    time_disk("DOS 3.3, 100 KB story", list_apple_dos33, make_dos3_disk(16, {{"STORY", 0x04, s100}}, true), nullptr,
              s100, runs);
    time_disk("DOS 3.2, 60 KB story", list_apple_dos32, make_dos3_disk(13, {{"STORY", 0x04, s60}}, true), nullptr, s60,
              runs);
    time_disk("ProDOS 800K, 200 KB tree file", list_prodos,
              make_prodos_volume(1600, {{"GAMES/STORY", s200}}, true), nullptr, s200, runs);
    const Bytes mfs = make_mfs_disk({{"Story", s200}}, true);
    time_disk("MFS 400K, 200 KB story", list_mfs, mfs, nullptr, s200, runs);
    const Bytes mfs_dc42 = make_dc42(mfs, "Bench", true);
    time_disk("DiskCopy 4.2 of it, converted too", list_mfs, mfs_dc42, convert_dc42, s200, runs);
    // The TI-99/4A: the story in clusters of 6 sectors between a filler's;
    // the PC99 dump through the codecs (converted too).
    const Bytes ti360 = write_ti_disk(ti_dsdd, {{"FILLER", pseudo_random_bytes(30000, 1)}, {"STORY", story}}, 6);
    time_disk("TI V9T9 360K, 120 KB story", list_ti_disk, ti360, nullptr, story, runs);
    const Bytes ti720 = write_ti_disk(ti_dsdd80, {{"FILLER", pseudo_random_bytes(30000, 1)}, {"STORY", s200}}, 12);
    time_disk("TI V9T9 720K, 200 KB story", list_ti_disk, ti720, nullptr, s200, runs);
    time_disk("TI PC99 MFM, converted too", list_ti_disk, write_pc99(ti_dsdd, ti360), convert_pc99, story, runs);
    // RT-11: RX01 in physical order (converted), RL02.
    Bytes rx = write_rt11_volume(494, {{"SWAP.SYS", pseudo_random_bytes(30000, 1), 0}, {"ZORK.DAT", small, 4}}, 4, 2);
    rx.resize(256256);
    time_disk("RT-11 RX01 logical, 100 KB story", list_rt11, rx, nullptr, small, runs);
    time_disk("RT-11 RX01 physical, converted too", list_rt11, rx_physical_order(rx, 128), convert_rx_physical, small,
              runs);
    const Bytes rl = write_rt11_volume(20460, {{"SWAP.SYS", pseudo_random_bytes(30000, 1), 0}, {"ZORK.DAT", s200, 9}},
                                       16, 3);
    time_disk("RT-11 RL02, 200 KB story", list_rt11, rl, nullptr, s200, runs);
    // TRS-80: an LDOS double-density 80-track disk, two sides (720 KB),
    // the story in granules taken in a shuffled order, through extension
    // entries; bare, and as its JV3 and DMK.
    TrsDiskShape trs;
    trs.dos = TrsDos::ldos;
    trs.geometry = {80, 2, 18, 0};
    trs.dir_cylinder = 40;
    const Bytes trs_disk = make_trs_disk(trs, {{"BOOT/SYS", pseudo_random_bytes(9000, 3)}, {"STORY/DAT", s200}});
    time_disk("LDOS 720K, 200 KB story", list_ldos, trs_disk, nullptr, s200, runs);
    time_disk("the same as JV3, converted too", list_ldos, make_jv3(trs_disk, trs.geometry, 40), convert_jv3, s200,
              runs);
    time_disk("the same as DMK, converted too", list_ldos, make_dmk(trs_disk, trs.geometry, 40), convert_dmk, s200,
              runs);
    TrsDiskShape m1;
    const Bytes m1_disk = make_trs_disk(m1, {{"STORY/DAT", s60}});
    time_disk("TRSDOS 2.3 JV1 (87.5K), 60 KB story", list_trsdos, m1_disk, nullptr, s60, runs);

    ScratchDir dir;
    write_file(dir.file("story"), story);
    write_file(dir.file("small"), small);
    write_file(dir.file("filler"), pseudo_random_bytes(30000, 1));
    write_file(dir.file("s200"), s200);
    write_file(dir.file("s100"), s100);
    write_file(dir.file("bit"), Bytes(8000, 's'));
    // The disks pelfry is timed on end to end, by file name.
    std::vector<std::string> file_disks;
    auto keep = [&](const std::string& name, const Bytes& bytes) {
        write_file(dir.file(name), bytes);
        file_disks.push_back(name);
    };
    keep("ofs.adf", ofs);
    keep("mfs.image", mfs);
    keep("mfs.dc42", mfs_dc42);
    if (run(dir, "export MTOOLS_SKIP_CHECK=1; mformat -i st.st -C -t 80 -h 2 -s 9 -a :: && mcopy -i st.st filler ::A &&"
                 " mcopy -i st.st filler ::B && mdel -i st.st ::A && mcopy -i st.st story ::STORY.DAT")) {
        time_disk("FAT, ST 720K", list_fat, read_file(dir.file("st.st")), nullptr, story, runs);
        file_disks.push_back("st.st");
        run(dir, "hmsa st.st");
        if (file_exists(dir.file("st.msa"))) {
            time_disk("FAT, ST 720K as MSA", list_fat, read_file(dir.file("st.msa")), convert_msa, story, runs);
            file_disks.push_back("st.msa");
        }
    }
    if (run(dir, "cc1541 -q -f filler -w filler -f story -w small d.d64 && cc1541 -q -f filler -w filler -f story -w story d.d71 &&"
                 " cc1541 -q -f filler -w filler -f story -w story d.d81")) {
        time_disk("CBM DOS, D64", list_cbm_dos, read_file(dir.file("d.d64")), nullptr, small, runs);
        time_disk("CBM DOS, D71", list_cbm_dos, read_file(dir.file("d.d71")), nullptr, story, runs);
        time_disk("CBM DOS, D81", list_cbm_dos, read_file(dir.file("d.d81")), nullptr, story, runs);
        file_disks.push_back("d.d71");
        file_disks.push_back("d.d81");
    }
    std::string fill = "export HOME=\"$PWD\"; hformat -l Bench v.img && hmount v.img";
    for (int i = 0; i < 90; ++i) fill += " && hcopy -r bit :s" + std::to_string(i);
    for (int i = 0; i < 90; i += 2) fill += " && hdel :s" + std::to_string(i);
    fill += " && hcopy -r s200 :Story && humount";
    write_file(dir.file("v.img"), Bytes(819200, 0));
    if (run(dir, fill)) {
        const Bytes hfs = read_file(dir.file("v.img"));
        time_disk("HFS 800K (hfsutils), 200 KB story", list_hfs, hfs, nullptr, s200, runs);
        const Bytes hfs_dc42 = make_dc42(hfs, "Bench", true);
        time_disk("DiskCopy 4.2 of it, converted too", list_hfs, hfs_dc42, convert_dc42, s200, runs);
        keep("hfs.dsk", hfs);
        keep("hfs.dc42", hfs_dc42);
    } else {
        std::printf("HFS: hfsutils not installed, skipped\n");
    }
    if (run(dir, "mkfs.cpm -f kpii k.img && for i in 1 2 3 4; do cpmcp -f kpii k.img bit 0:f$i; done && "
                 "cpmrm -f kpii k.img 0:f2 && cpmcp -f kpii k.img s100 0:story.dat")) {
        Bytes k = read_file(dir.file("k.img"));
        k.resize(204800, 0xE5);
        time_disk("CP/M Kaypro II (cpmtools), 100 KB", list_cpm, k, nullptr, s100, runs);
        keep("kaypro.img", k);
    } else {
        std::printf("CP/M: cpmtools not installed, skipped\n");
    }
    // The CP/M shapes of other machines: the 8-inch disk (the listing of
    // the one format of its size) and the PCW 720K (of 16-bit blocks).
    for (const auto& [format, size, title, name] :
         {std::tuple<const char*, std::size_t, const char*, const char*>{
              "ibm-3740", 256256, "CP/M IBM 3740 8-inch (cpmtools), 100 KB", "ibm3740.cpm"},
          {"cf2dd", 737280, "CP/M Amstrad PCW 720K (cpmtools), 100 KB", "pcw720.cpm"}}) {
        const std::string f = std::string(" -f ") + format + " c.img ";
        if (!run(dir, "rm -f c.img && mkfs.cpm" + f + "&& for i in 1 2 3 4; do cpmcp" + f + "bit 0:f$i; done && cpmrm" +
                          f + "0:f2 && cpmcp" + f + "s100 0:story.dat"))
            continue;
        Bytes c = read_file(dir.file("c.img"));
        c.resize(size, 0xE5);
        time_disk(title, list_cpm, c, nullptr, s100, runs);
        keep(name, c);
    }
    // An MS-DOS disk of a geometry of its own: 8-inch, 77 tracks of two
    // sides of eight 1024-byte sectors.
    if (run(dir, "export MTOOLS_SKIP_CHECK=1; mformat -i e.img -C -t 77 -h 2 -s 8 -S 3 :: && mcopy -i e.img filler ::A &&"
                 " mcopy -i e.img filler ::B && mdel -i e.img ::A && mcopy -i e.img story ::STORY.DAT")) {
        time_disk("FAT, 8-inch 1232K", list_fat, read_file(dir.file("e.img")), nullptr, story, runs);
        file_disks.push_back("e.img");
    }

    // End to end: pelfry on today's bare images, then on the disks read
    // through their file system, alternating so that the machine's drift
    // falls on both alike.
    write_file(dir.file("today.adf"), make_adf({{"Story.Data", story, 0}}));
    D64Disk d64 = new_d64(7);
    d64_put_signature(d64, 3, {0x45, 0x54, 0x55, 0x52, 0x4E, 0x5D});
    d64_lay_story(d64, one_disk_story_places({5, true, false, 17}), s100);
    write_file(dir.file("today.d64"), d64_finish(d64));
    const std::vector<std::string> today = {"today.adf", "today.d64"};
    const int rounds = std::max(5, runs / 10);
    std::vector<double> best_today(today.size(), 1e9), best_file(file_disks.size(), 1e9);
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t k = 0; k < today.size(); ++k)
            best_today[k] = std::min(best_today[k], pelfry_cpu(dir.path(), today[k], "out.z5"));
        for (std::size_t k = 0; k < file_disks.size(); ++k)
            best_file[k] = std::min(best_file[k], pelfry_cpu(dir.path(), file_disks[k], "out.z5"));
    }
    for (std::size_t k = 0; k < today.size(); ++k)
        std::printf("pelfry %-12s %7lld bytes, today's reader:   best %.3f ms CPU\n", today[k].c_str(),
                    static_cast<long long>(read_file(dir.file(today[k])).size()), best_today[k] * 1e3);
    // Each disk against today's image nearest in size (reading the image
    // costs in proportion to it).
    for (std::size_t k = 0; k < file_disks.size(); ++k) {
        const std::size_t size = read_file(dir.file(file_disks[k])).size();
        const std::size_t near = size >= 500000 ? 0 : 1;
        std::printf("pelfry %-12s %7zu bytes, its file system: best %.3f ms CPU, %+.3f ms against %s\n",
                    file_disks[k].c_str(), size, best_file[k] * 1e3, (best_file[k] - best_today[near]) * 1e3,
                    today[near].c_str());
    }

    // Against the file systems' own tools taking the same story out of the
    // same disk, in turn, best of the same rounds: unadf on the ADF whose
    // story is a file, mcopy on the ST disk, hcopy on the HFS volume
    // (mounted once before, as hfsutils keep the volume they work on).
    struct Peer {
        const char* disk;
        std::vector<std::string> tool;
    };
    std::vector<Peer> peers = {{"ofs.adf", {"unadf", "ofs.adf", "-d", "unadf-out"}},
                               {"st.st", {"mcopy", "-n", "-o", "-i", "st.st", "::STORY.DAT", "mcopy-out"}},
                               {"hfs.dsk", {"hcopy", "-r", ":Story", "hcopy-out"}}};
    setenv("HOME", dir.path().c_str(), 1);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    run(dir, "mkdir -p unadf-out");
    const bool hfs_mounted = file_exists(dir.file("hfs.dsk")) && run(dir, "hmount hfs.dsk");
    for (const Peer& p : peers) {
        if (!file_exists(dir.file(p.disk)) || (p.tool[0] == "hcopy" && !hfs_mounted) ||
            tool_cpu(dir.path(), p.tool) < 0) {
            std::printf("%s: %s not installed or failed, skipped\n", p.disk, p.tool[0].c_str());
            continue;
        }
        double best_tool = 1e9, best_pelfry = 1e9;
        for (int i = 0; i < rounds; ++i) {
            run(dir, "rm -rf unadf-out && mkdir unadf-out");
            best_tool = std::min(best_tool, tool_cpu(dir.path(), p.tool));
            best_pelfry = std::min(best_pelfry, pelfry_cpu(dir.path(), p.disk, "out.z5"));
        }
        std::printf("%-12s %-6s best %.3f ms CPU, pelfry %.3f ms: %.2f x\n", p.disk, p.tool[0].c_str(), best_tool * 1e3,
                    best_pelfry * 1e3, best_pelfry / best_tool);
    }
    if (hfs_mounted) run(dir, "humount");
    return 0;
}
