// One input through one program, in-process: see fuzz_entry.h.
#include "fuzz/fuzz_entry.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/ifiction.h"
#include "catalogue/listing.h"
#include "extract/codecs/amiga_mfm.h"
#include "extract/codecs/ibm_mfm.h"
#include "extract/collection/names.h"
#include "extract/collection/sets.h"
#include "extract/core/drives.h"
#include "extract/extraction/protocol.h"
#include "pelfry/in_process.h"
#include "extract/filesystems/amigados.h"
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/cbm_dos.h"
#include "extract/filesystems/fat12.h"
#include "extract/filesystems/partitions.h"
#include "extract/filesystems/rt11.h"
#include "extract/filesystems/story_file.h"
#include "extract/filesystems/ti_disk.h"
#include "extract/filesystems/trsdos.h"
#include "extract/sources/nufx.h"
#include "extract/flux/pll.h"
#include "extract/sources/converters.h"
#include "extract/sources/a2r.h"
#include "extract/sources/flux_disk.h"
#include "extract/sources/hfe.h"
#include "extract/sources/kryoflux.h"
#include "extract/sources/mfi.h"
#include "extract/sources/scp.h"
#include "extract/sources/woz_flux.h"
#include "platform/volume.h"

int tallique_main(int argc, char** argv);
int fluxmill_main(int argc, char** argv);

// Set by a sanitizer runtime when the program is built with one: where its
// reports go.  Weak, so that a plain build links without it.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

// ------------------------------------------------------------ the setting --

// Every run happens in one private folder, made once per process, which is
// the current folder during the run (tallique logs to "ziperr.txt" in the
// current folder) and is emptied after it.
std::string work_dir;
int report_fd = -1;  // the real standard error, for sanitizer reports

void make_setting()
{
    if (!work_dir.empty()) return;
    // In memory where the system has such a folder: every run writes and
    // removes whole disk images.
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0') tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(tmp) + "/pelfry-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    work_dir = name.data();
    std::atexit([] { rmdir(work_dir.c_str()); });  // emptied after every run
    // Sanitizer reports keep going to the real standard error while the
    // program's own console is silenced.
    report_fd = dup(2);
    if (__sanitizer_set_report_fd != nullptr && report_fd >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report_fd)));
}

void empty_work_dir()
{
    DIR* dir = opendir(".");
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& n : names) unlink(n.c_str());
}

// For one run: the console goes to /dev/null and the current folder is the
// work folder; both are given back, and the folder emptied, when it ends.
class RunSetting {
public:
    RunSetting()
    {
        make_setting();
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        // FUZZ_VERBOSE=1 leaves the console alone, to see what an input does.
        const char* verbose = std::getenv("FUZZ_VERBOSE");
        if (verbose == nullptr || *verbose == '\0' || *verbose == '0') {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            close(null_fd);
        }
        saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY);
        if (chdir(work_dir.c_str()) != 0) std::abort();
        empty_work_dir();
    }
    ~RunSetting()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        empty_work_dir();
        if (fchdir(saved_cwd_) != 0) std::abort();
        close(saved_cwd_);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
    }
    RunSetting(const RunSetting&) = delete;
    RunSetting& operator=(const RunSetting&) = delete;

private:
    int saved_out_ = -1, saved_err_ = -1, saved_cwd_ = -1;
};

bool write_bytes(const char* name, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Runs a main with the given arguments (copied, as a main may write to them).
template <typename Main>
int call_main(Main main_function, const std::vector<std::string>& args)
{
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& a : args) {
        storage.emplace_back(a.begin(), a.end());
        storage.back().push_back('\0');
    }
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return main_function(static_cast<int>(args.size()), argv.data());
}

// ----------------------------------------------------------------- pelfry --

constexpr std::int64_t as_given = -1;

struct PelfryKind {
    const char* extension;  // "" for a name without a dot
    int count;              // number of images
    std::int64_t sizes[5];  // as_given for the generic kinds
    bool drive;             // the drive form, on a fake volume
};

// The IBM drive kind reads the volume from its first byte; the story lies at
// byte 24576, so a raw input is placed there, after six empty blocks.
constexpr std::int64_t ibm_story_offset = 24576;
constexpr std::int64_t ibm_volume_bytes = 38 * 4096;

const PelfryKind pelfry_kinds[] = {
    {"z5", 1, {as_given}, false},                        // 0 generic, scanned
    {"", 1, {as_given}, false},                          // 1 generic, no dot
    {"dsk", 1, {143360}, false},                         // 2 Apple II sectors
    {"nib", 1, {232960}, false},                         // 3 Apple II nibbles
    {"dsk", 2, {143360, 232960}, false},                 // 4 Apple II two sides
    {"dsk", 4, {143360, 143360, 143360, 143360}, false}, // 5 Apple II four sides
    {"dsk", 5, {143360, 143360, 143360, 143360, 143360}, false},  // 6 five sides
    {"atr", 1, {92176}, false},                          // 7 Atari single density
    {"atr", 1, {133136}, false},                         // 8 Atari enhanced density
    {"atr", 2, {92176, 92176}, false},                   // 9 Atari two sides
    {"d64", 1, {174848}, false},                         // 10 Commodore 64
    {"d64", 2, {174848, 174848}, false},                 // 11 Commodore 64, two sides
    {"dsk", 1, {194816}, false},                         // 12 Amstrad CPC
    {"dsk", 1, {368640}, false},                         // 13 Oric, converted
    {"dsk", 1, {512256}, false},                         // 14 Oric, not converted
    {"adf", 1, {901120}, false},                         // 15 Amiga
    {"", 1, {ibm_volume_bytes}, true},                   // 16 IBM PC drive
    {"atr", 2, {133136, 92176}, false},                  // 17 Atari, mixed sides
    // Wrapped and converted inputs: the rest of the input is the file as it
    // is, recognised by its content or its extension and size.
    {"zip", 1, {as_given}, false},                       // 18 zip archive
    {"gz", 1, {as_given}, false},                        // 19 gzip stream
    {"po", 1, {as_given}, false},                        // 20 Apple II ProDOS order
    {"2mg", 1, {as_given}, false},                       // 21 Apple II 2MG
    {"woz", 1, {as_given}, false},                       // 22 Apple II WOZ 1 and 2
    {"xfd", 1, {as_given}, false},                       // 23 Atari without header
    {"atx", 1, {as_given}, false},                       // 24 Atari ATX
    {"d64", 1, {as_given}, false},                       // 25 C64 with error bytes, 40 tracks
    {"g64", 1, {as_given}, false},                       // 26 C64 GCR tracks
    {"dsk", 1, {as_given}, false},                       // 27 CPC standard and extended, any size
    {"img", 1, {as_given}, false},                       // 28 IBM PC image file
    {"imd", 1, {as_given}, false},                       // 29 ImageDisk
    {"td0", 1, {as_given}, false},                       // 30 Teledisk
    {"woz", 2, {as_given, as_given}, false},             // 31 Apple II two sides, WOZ
    {"zip", 2, {as_given, as_given}, false},             // 32 two zips
    // Decoders run in-process on their own, not through pelfry (their
    // extension names them after a '=', see run_decoder).
    {"=amigados", 1, {901120}, false},                   // 33 AmigaDOS listing and story
    {"=fat", 1, {as_given}, false},                      // 34 FAT listing and story
    {"=cbm", 1, {174848}, false},                        // 35 CBM DOS, 1541
    {"=cbm", 1, {349696}, false},                        // 36 CBM DOS, 1571
    {"=cbm", 1, {819200}, false},                        // 37 CBM DOS, 1581
    {"=msa", 1, {as_given}, false},                      // 38 MSA, then FAT on its image
    {"=dos33", 1, {143360}, false},                      // 39 Apple DOS 3.3, logical order
    {"=dos32", 1, {116480}, false},                      // 40 Apple DOS 3.2, logical order
    {"=prodos", 1, {143360}, false},                     // 41 ProDOS, block order
    {"=hfs", 1, {819200}, false},                        // 42 HFS 800K
    {"=mfs", 1, {409600}, false},                        // 43 MFS 400K
    {"=cpm", 1, {184320}, false},                        // 44 CP/M: the CPC's formats
    {"=cpm", 1, {204800}, false},                        // 45 CP/M: Kaypro II, Osborne 1 DD
    {"=cpm", 1, {102400}, false},                        // 46 CP/M: Osborne 1 SD
    {"=cpm", 1, {409600}, false},                        // 47 CP/M: Rainbow
    {"=dc42", 1, {as_given}, false},                     // 48 DiskCopy 4.2, then HFS and MFS
    {"d13", 1, {116480}, false},                         // 49 Apple II 13-sector image
    // The disks read through their file system, end to end through pelfry.
    {"st", 1, {as_given}, false},     // 50 Atari ST, FAT
    {"msa", 1, {as_given}, false},    // 51 Atari ST MSA
    {"dsk", 1, {as_given}, false},    // 52 Macintosh raw, HFS or MFS
    {"image", 1, {as_given}, false},  // 53 DiskCopy 4.2
    {"d71", 1, {as_given}, false},    // 54 Commodore 1571
    {"d81", 1, {as_given}, false},    // 55 Commodore 1581
    {"cpm", 1, {as_given}, false},    // 56 raw CP/M disk
    {"adf", 1, {as_given}, false},    // 57 Amiga, the story a file of AmigaDOS
    // Archives and streams read through libarchive, recognised by content.
    {"7z", 1, {as_given}, false},                        // 58 7z archive
    {"lzh", 1, {as_given}, false},                       // 59 LHA archive
    {"tar", 1, {as_given}, false},                       // 60 tar archive
    {"bz2", 1, {as_given}, false},                       // 61 bzip2 stream (or a tar in one)
    {"xz", 1, {as_given}, false},                        // 62 xz stream (or a tar in one)
    // Flux dumps, end to end through pelfry.
    {"mfi", 1, {as_given}, false},                       // 63 MFI
    {"scp", 1, {as_given}, false},                       // 64 SCP
    {"a2r", 1, {as_given}, false},                       // 65 A2R 2 and 3
    {"hfe", 1, {as_given}, false},                       // 66 HFE v1 and v3
    {"=kryoflux", 1, {as_given}, false},                 // 67 one KryoFlux stream, named track00.0.raw
    // The TI-99/4A and the PDP-11 under RT-11: their listers alone, and
    // their disks end to end through pelfry.
    {"=ti", 1, {as_given}, false},                       // 68 TI disk file system listing and story
    {"=rt11", 1, {as_given}, false},                     // 69 RT-11 listing and story
    {"dsk", 1, {92160}, false},                          // 70 TI-99/4A V9T9, single-sided single density
    {"pc99", 1, {as_given}, false},                      // 71 TI-99/4A PC99 track dump
    {"rx1", 1, {256256}, false},                         // 72 PDP-11 RX01, logical or physical order
    // TRS-80 Model I and III.
    {"=trsdos", 1, {as_given}, false},                   // 73 TRSDOS, LDOS listing and story, in-process
    {"jv1", 1, {89600}, false},                          // 74 JV1, 35 tracks
    {"jv3", 1, {as_given}, false},                       // 75 JV3
    {"dmk", 1, {as_given}, false},                       // 76 DMK
    // The CP/M disks of other shapes and FAT of any geometry.
    {"=cpm", 1, {256256}, false},                        // 77 CP/M: IBM 3740 8-inch, 6-sector skew
    {"=cpm", 1, {737280}, false},                        // 78 CP/M: Amstrad PCW 720K, 16-bit blocks
    {"img", 1, {322560}, false},                         // 79 FAT of a geometry of its own (70 tracks), end to end
    // ShrinkIt archives and their Binary II wrapper, end to end, and the
    // NuFX decoder alone.
    {"shk", 1, {as_given}, false},                       // 80 ShrinkIt (NuFX) archive
    {"bxy", 1, {as_given}, false},                       // 81 Binary II, a ShrinkIt archive or files in it
    {"=nufx", 1, {as_given}, false},                     // 82 NuFX records decoded, in-process
    // Whole drives: each partition map read alone and the drive listed
    // in-process; CD images end to end through pelfry.
    {"=mbr", 1, {as_given}, false},                      // 83 MBR and its extended boot records
    {"=gpt", 1, {as_given}, false},                      // 84 GPT behind a protective MBR
    {"=apm", 1, {as_given}, false},                      // 85 Apple partition map
    {"=rdb", 1, {as_given}, false},                      // 86 Amiga Rigid Disk Block
    {"=ahdi", 1, {as_given}, false},                     // 87 Atari AHDI root sector
    {"iso", 1, {as_given}, false},                       // 88 ISO 9660 CD image (and a hybrid's HFS side)
    {"bin", 1, {as_given}, false},                       // 89 raw CD of 2352-byte sectors
    // The Amstrad PCW's 720K disk, the Model 4's other CP/M disks, Apricot disks.
    {"dsk", 1, {778496}, false},                         // 90 PCW 720K EDSK, both sides, end to end
    {"=cpm", 1, {368640}, false},                        // 91 CP/M: Model 4 two sides one after the other, or 80 tracks
    {"=cpm", 1, {819200}, false},                        // 92 CP/M: Model 4 160 tracks, 16-bit blocks
    {"img", 1, {322560}, false},                         // 93 FAT behind an Apricot label (315K), end to end
    // Bare images told by their content.
    {"dsk", 1, {89600}, false},                          // 94 JV1 of another boot sector, by its directory
    {"img", 1, {256256}, false},                         // 95 8-inch CP/M or RX01, by the directory there
};
constexpr int pelfry_kind_total = static_cast<int>(sizeof pelfry_kinds / sizeof pelfry_kinds[0]);


// A generic image built from patches stops at the furthest patched byte, at
// most this far.
constexpr std::int64_t largest_patched_generic = 1 << 20;
// In a patch's length: the bytes are copied from the offset that follows.
constexpr std::size_t copy_flag = 0x8000;

// The fake volume of the IBM drive kind: the bytes, read block by block.
struct FakeVolume {
    const std::vector<std::uint8_t>* bytes;
    std::size_t next;
};
FakeVolume fake_volume;
const std::vector<std::uint8_t>* fake_volume_bytes = nullptr;

Volume* fake_open(char drive)
{
    if (drive != 'A' || fake_volume_bytes == nullptr) return nullptr;
    fake_volume = FakeVolume{fake_volume_bytes, 0};
    return reinterpret_cast<Volume*>(&fake_volume);
}
void fake_lock(Volume*) {}
bool fake_read_block(Volume* v, void* block)
{
    auto* f = reinterpret_cast<FakeVolume*>(v);
    if (f->bytes->size() - f->next < volume_block_size) return false;
    std::memcpy(block, f->bytes->data() + f->next, volume_block_size);
    f->next += volume_block_size;
    return true;
}
void fake_unlock(Volume*) {}
void fake_close(Volume*) {}

// One record of a patched input: bytes to write at an offset, either given
// in the input or copied from an earlier offset of the images.
struct Patch {
    std::int64_t offset;
    std::size_t length;
    const std::uint8_t* bytes;  // null for a copy
    std::int64_t source;        // for a copy
};

std::vector<Patch> read_patches(const std::uint8_t* data, std::size_t size)
{
    std::vector<Patch> patches;
    std::size_t p = 0;
    auto offset_at = [&](std::size_t at) {
        return (std::int64_t{data[at]} << 16) | (std::int64_t{data[at + 1]} << 8) | data[at + 2];
    };
    while (p + 5 <= size) {
        Patch patch{offset_at(p), static_cast<std::size_t>((data[p + 3] << 8) | data[p + 4]), nullptr, 0};
        p += 5;
        if ((patch.length & copy_flag) != 0) {
            if (p + 3 > size) break;
            patch.length &= ~copy_flag;
            patch.source = offset_at(p);
            p += 3;
        } else {
            patch.length = std::min(patch.length, size - p);
            patch.bytes = data + p;
            p += patch.length;
        }
        patches.push_back(patch);
    }
    return patches;
}

// Lays the input out as the kind's images, one byte vector each.
std::vector<std::vector<std::uint8_t>> pelfry_images(const PelfryKind& kind, bool patched,
                                                     const std::uint8_t* data, std::size_t size)
{
    std::vector<std::vector<std::uint8_t>> images(static_cast<std::size_t>(kind.count));
    if (kind.sizes[0] == as_given && !patched) {
        // Several files as given: each but the last is preceded by its
        // length, 3 bytes big-endian.
        for (std::size_t i = 0; i + 1 < images.size() && size >= 3; ++i) {
            std::size_t n = std::min(size - 3, std::size_t{data[0]} << 16 | std::size_t{data[1]} << 8 | data[2]);
            images[i].assign(data + 3, data + 3 + n);
            data += 3 + n;
            size -= 3 + n;
        }
        images.back().assign(data, data + size);
        return images;
    }

    // The images one after another, as one block.
    std::vector<Patch> patches;
    if (patched) patches = read_patches(data, size);
    std::vector<std::int64_t> sizes(kind.sizes, kind.sizes + kind.count);
    if (kind.sizes[0] == as_given) {
        // The furthest patch decides the size (of the first file; any
        // further files of the kind stay empty).
        std::int64_t end = 0;
        for (const Patch& p : patches) {
            std::int64_t e = p.offset + static_cast<std::int64_t>(p.length);
            if (e <= largest_patched_generic) end = std::max(end, e);
        }
        sizes[0] = end;
        for (std::size_t i = 1; i < sizes.size(); ++i) sizes[i] = 0;
    }
    std::int64_t total = 0;
    for (std::int64_t n : sizes) total += n;
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(total), 0);

    auto clip = [&](std::int64_t at, std::size_t n) {
        if (at >= total) return std::size_t{0};
        return static_cast<std::size_t>(std::min<std::int64_t>(total - at, static_cast<std::int64_t>(n)));
    };
    if (!patched) {
        std::int64_t at = kind.drive ? ibm_story_offset : 0;
        std::memcpy(whole.data() + at, data, clip(at, size));
        if (kind.drive && size % 256 != 0) {
            // An input whose length is not a whole number of sectors makes a
            // volume that ends right after it, so that the reads fail early.
            total = at + static_cast<std::int64_t>(clip(at, size));
            sizes[0] = total;
        }
    } else {
        for (const Patch& p : patches) {
            std::size_t n = clip(p.offset, p.length);
            if (n == 0) continue;
            if (p.bytes != nullptr) {
                std::memcpy(whole.data() + p.offset, p.bytes, n);
            } else {
                n = std::min(n, clip(p.source, n));
                if (n == 0) continue;
                std::memmove(whole.data() + p.offset, whole.data() + p.source, n);
            }
        }
    }

    std::int64_t at = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        images[i].assign(whole.begin() + at, whole.begin() + at + sizes[i]);
        at += sizes[i];
    }
    return images;
}

void read_runs(const std::vector<std::uint8_t>& image, FileSystemLister list);
// Lists the file system, checks that every file's runs lie inside the image
// and add up to at most its length, and takes the story out through them.
void list_and_take_story(FileSystemLister list, const std::vector<std::uint8_t>& image)
{
    std::vector<DiskFile> files;
    if (list(image.data(), image.size(), files) != Failure::none) return;
    for (const DiskFile& f : files) {
        std::int64_t total = 0;
        for (const FileRun& r : f.runs) {
            // A run of zeros (a sparse block) lies nowhere in the image.
            const bool inside = r.offset == zero_run ||
                                (r.offset >= 0 && r.offset + r.length <= static_cast<std::int64_t>(image.size()));
            if (!inside || r.length <= 0) std::abort();
            total += r.length;
        }
        if (total > f.length) std::abort();
    }
    const StoryChoice c = choose_story(image.data(), image.size(), files);
    if (c.file < 0) return;
    std::vector<std::uint8_t> story(static_cast<std::size_t>(c.length));
    if (read_file_bytes(image.data(), image.size(), files[static_cast<std::size_t>(c.file)], 0, story.data(),
                        story.size()) != story.size())
        std::abort();
}

volatile std::size_t nufx_decoded;  // what the NuFX kind decoded, kept from the optimiser
bool read_drive_bytes(const void* context, std::int64_t offset, std::uint8_t* out, std::size_t n)
{
    const auto& image = *static_cast<const std::vector<std::uint8_t>*>(context);
    if (offset < 0 || static_cast<std::uint64_t>(offset) + n > image.size()) return false;
    std::memcpy(out, image.data() + offset, n);
    return true;
}

volatile std::uint8_t drive_sum;

// One partition map read alone: every partition it gives lies in the
// drive, none overlaps another, at most max_partitions; then the whole
// drive is listed as the collection lists it, every member read.
void run_partition_map(Failure (*read)(const DriveReader&, PartitionTable&), const std::vector<std::uint8_t>& image)
{
    const DriveReader drive{&image, read_drive_bytes, static_cast<std::int64_t>(image.size())};
    PartitionTable t;
    if (read(drive, t) == Failure::none) {
        if (t.partitions.size() > static_cast<std::size_t>(max_partitions)) std::abort();
        for (std::size_t i = 0; i < t.partitions.size(); ++i) {
            const Partition& p = t.partitions[i];
            if (p.offset < 0 || p.length <= 0 || p.offset + p.length > drive.size) std::abort();
            for (std::size_t j = 0; j < i; ++j) {
                const Partition& q = t.partitions[j];
                if (p.offset < q.offset + q.length && q.offset < p.offset + p.length) std::abort();
            }
        }
    }
    std::uint8_t sum = 0;
    list_drive_bytes(image.data(), image.size(), "drive", [&](DriveMember& m) {
        if (static_cast<std::int64_t>(m.bytes.size()) > drive_member_limit) std::abort();
        for (std::uint8_t b : m.bytes) sum = static_cast<std::uint8_t>(sum + b);
    });
    drive_sum = sum;
}

void run_decoder(const std::string& name, const std::vector<std::uint8_t>& image)
{
    if (name == "mbr" || name == "gpt") run_partition_map(read_mbr, image);
    if (name == "apm") run_partition_map(read_apple_map, image);
    if (name == "rdb") run_partition_map(read_rdb, image);
    if (name == "ahdi") run_partition_map(read_ahdi, image);
    if (name == "amigados") list_and_take_story(list_amigados, image);
    if (name == "fat") list_and_take_story(list_fat, image);
    if (name == "cbm") list_and_take_story(list_cbm_dos, image);
    if (name == "msa") {
        ConvertOutput out;
        if (convert_msa(image.data(), image.size(), out) == Failure::none) list_and_take_story(list_fat, out.image);
    }
    if (name == "dos33") read_runs(image, list_apple_dos33);
    if (name == "dos32") read_runs(image, list_apple_dos32);
    if (name == "prodos") read_runs(image, list_prodos);
    if (name == "hfs") read_runs(image, list_hfs);
    if (name == "mfs") read_runs(image, list_mfs);
    if (name == "cpm") read_runs(image, list_cpm);
    if (name == "ti") read_runs(image, list_ti_disk);
    if (name == "rt11") read_runs(image, list_rt11);
    if (name == "nufx") {
        // Every member decoded; its bytes read, so that one past its
        // buffer is caught.
        std::string failed;
        std::size_t total = 0;
        read_nufx(image.data(), image.size(), [](void* c, const NufxMember& m) {
            std::uint8_t sum = 0;
            for (std::uint8_t b : m.bytes) sum = std::uint8_t(sum + b);
            *static_cast<std::size_t*>(c) += m.bytes.size() + sum;
            return true;
        }, &total, &failed);
        nufx_decoded = total;
    }
    if (name == "trsdos") {
        list_and_take_story(list_trsdos, image);
        list_and_take_story(list_ldos, image);
        list_and_take_story(list_newdos80, image);
    }
    if (name == "dc42") {
        ConvertOutput out;
        if (convert_dc42(image.data(), image.size(), out) != Failure::none) return;
        read_runs(out.image, list_hfs);
        read_runs(out.image, list_mfs);
    }
}

// FUZZ_PELFRY_KIND=N keeps a run on kind N whatever the mutations make of
// the first byte (its top bit still chooses the layout), so that one kind
// can be fuzzed for a set time from seeds of its own.
int pinned_kind()
{
    static const int kind = [] {
        const char* v = std::getenv("FUZZ_PELFRY_KIND");
        if (v == nullptr || *v == '\0') return -1;
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        if (*end != '\0' || n < 0 || n >= static_cast<long>(pelfry_kind_total)) {
            std::fprintf(stderr, "FUZZ_PELFRY_KIND must be a kind from 0 to %d\n", pelfry_kind_total - 1);
            std::abort();
        }
        return static_cast<int>(n);
    }();
    return kind;
}

} // namespace

void fuzz_pelfry(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return;
    bool patches = (data[0] & 0x80) != 0;
    const PelfryKind& kind = pelfry_kinds[pinned_kind() >= 0 ? pinned_kind() : (data[0] & 0x7F) % pelfry_kind_total];
    const bool kryoflux = std::strcmp(kind.extension, "=kryoflux") == 0;
    std::vector<std::vector<std::uint8_t>> images = pelfry_images(kind, patches, data + 1, size - 1);
    if (kind.extension[0] == '=' && !kryoflux) {
        run_decoder(kind.extension + 1, images[0]);
        return;
    }

    RunSetting setting;
    std::vector<std::string> args{"pelfry"};
    const VolumeOps saved_ops = volume_ops;
    if (kind.drive) {
        fake_volume_bytes = &images[0];
        volume_ops = VolumeOps{fake_open, fake_lock, fake_read_block, fake_unlock, fake_close};
        args.push_back("a:");
    } else {
        for (int i = 0; i < kind.count; ++i) {
            std::string name = "in" + std::to_string(i);
            // The Apple II's second side may be a nibble image.
            const char* extension = kind.sizes[i] == 232960 ? "nib" : kind.extension;
            if (kryoflux) name = "track00.0.raw";
            else if (*extension != '\0') name += std::string(".") + extension;
            const auto& image = images[static_cast<std::size_t>(i)];
            if (!write_bytes(name.c_str(), image.data(), image.size())) std::abort();
            args.push_back(name);
        }
    }
    args.push_back("story_out");

    run_in_process([&] { call_main(pelfry_main, args); });
    // Half the inputs (the last byte odd) are also drawn as a map: the
    // layouts' records, a flux dump's turns counted, the blocks of a bare
    // image, the SVG written.
    if (!kind.drive && (data[size - 1] & 1) != 0) {
        std::vector<std::string> map_args{"pelfry", "--map", "-o", "map_out.svg"};
        map_args.insert(map_args.end(), args.begin() + 1, args.end() - 1);
        std::remove("map_out.svg");
        run_in_process([&] { call_main(pelfry_main, map_args); });
        std::remove("map_out.svg");
    }
    volume_ops = saved_ops;
    fake_volume_bytes = nullptr;
}

// --------------------------------------------------------------- tallique --

// The catalogue writers over the input's bytes as names (cut at each NUL, as
// a file system would not, to try short and long ones): what no reader may
// meet is aborted on.  A TSV line holds no control byte but its tabs and
// its line end; JSON gives a string only for UTF-8 and escapes every control
// byte; the iFiction document is UTF-8 with no control byte but line ends.
void fuzz_catalogue_names(const std::uint8_t* data, std::size_t size)
{
    const Columns columns = {"file", "member"};
    Ifiction doc;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) continue;
        const std::string name(reinterpret_cast<const char*>(data) + from, i - from);
        from = i + 1;
        const Row row = {text_field(name), text_field(name + std::string(1, '\0'))};
        const std::string tsv = listing_row(ListingForm::tsv, columns, row);
        for (std::size_t k = 0; k + 1 < tsv.size(); ++k) {
            const auto c = static_cast<std::uint8_t>(tsv[k]);
            if ((c < 0x20 && c != '\t') || c == 0x7F) std::abort();
        }
        const std::string json = listing_row(ListingForm::json, columns, row);
        for (std::size_t k = 0; k + 1 < json.size(); ++k)
            if (static_cast<std::uint8_t>(json[k]) < 0x20) std::abort();
        if ((json_text(name)[0] == '"') != is_utf8(name)) std::abort();
        listing_row(ListingForm::csv, columns, row);
        IfictionStory story;
        story.ifid = std::to_string(i);
        story.title = name;
        story.serial = name;
        ifiction_add(doc, story);
    }
    const std::string xml = ifiction_document(doc);
    if (!is_utf8(xml)) std::abort();
    for (char c : xml)
        if ((static_cast<std::uint8_t>(c) < 0x20 && c != '\n') || c == 0x7F) std::abort();
}

void fuzz_tallique(const std::uint8_t* data, std::size_t size)
{
    RunSetting setting;
    if (!write_bytes("story.zip", data, size)) std::abort();
    call_main(tallique_main, {"tallique", "-i", "story.zip"});
    // The catalogue of the same file, in every form: the IFID, the brand
    // search, the game's lookup, the MD5 and the recognition of disk images
    // run over the input's bytes.
    call_main(tallique_main, {"tallique", "-l", "story.zip"});
    call_main(tallique_main, {"tallique", "-l", "--json", "story.zip"});
    call_main(tallique_main, {"tallique", "-l", "--csv", "story.zip"});
    call_main(tallique_main, {"tallique", "-l", "--ifiction", "story.zip"});
    fuzz_catalogue_names(data, size);
    // The same again, renaming: the new name is made of bytes from the input.
    call_main(tallique_main, {"tallique", "story.zip"});
}

// --------------------------------------------------------------- fluxmill --

void fuzz_fluxmill(const std::uint8_t* data, std::size_t size)
{
    RunSetting setting;
    if (!write_bytes("disk.mfm", data, size)) std::abort();
    call_main(fluxmill_main, {"fluxmill", "disk.mfm", "disk.dsk"});
}

// ----------------------------------------------- file systems, in-process --

// Every run a lister gives is read, so that one outside the image is caught
// by the sanitizers, and every damaged stretch it marks lies on the image.
namespace {

volatile std::uint8_t run_sum;

void read_runs(const std::vector<std::uint8_t>& image, FileSystemLister list)
{
    std::vector<DiskFile> files;
    if (list(image.data(), image.size(), files) != Failure::none) return;
    std::uint8_t sum = 0;
    for (const DiskFile& f : files)
        for (const FileRun& r : f.runs) {
            if (r.offset == zero_run && r.length > 0) continue;  // a sparse block's zeros
            if (r.offset < 0 || r.length < 0 || std::uint64_t(r.offset) + std::uint64_t(r.length) > image.size())
                std::abort();
            for (std::int32_t i = 0; i < r.length; ++i) sum = std::uint8_t(sum + image[std::size_t(r.offset + i)]);
        }
    for (const DiskFile& f : files)
        for (const ImageDamage& d : f.damage)
            if (d.offset < 0 || d.length <= 0 || std::uint64_t(d.offset) + std::uint64_t(d.length) > image.size())
                std::abort();
    run_sum = sum;
}

} // namespace
// ------------------------------------------------------------------- flux --

namespace {

Failure read_kryoflux_file(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    return read_kryoflux_stream(data, size, TrackPlace{}, out);
}

using FluxParser = Failure (*)(const std::uint8_t*, std::size_t, SourceTracks&);
const FluxParser flux_parsers[] = {read_scp, read_a2r, read_kryoflux_file, read_hfe, read_mfi, read_woz_flux};

}  // namespace

void fuzz_flux(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return;
    const FluxParser parse = flux_parsers[data[0] % (sizeof flux_parsers / sizeof flux_parsers[0])];
    SourceTracks tracks;
    if (parse(data + 1, size - 1, tracks) != Failure::none) return;
    // A few tracks through the PLL at each rate and through every codec.
    for (std::size_t t = 0; t < tracks.flux.size() && t < 4; ++t) {
        for (std::uint32_t cell : {cell_time::mfm_dd, cell_time::apple_gcr}) {
            BitTrack bits = revolution_bits(tracks.flux[t], 0, 1, pll_tuning(cell));
            decode_ibm_mfm(bits);
            decode_ibm_fm(bits);
            decode_amiga_mfm(bits);
        }
    }
    for (std::size_t t = 0; t < tracks.bits.size() && t < 4; ++t) {
        decode_ibm_mfm(tracks.bits[t]);
        decode_amiga_mfm(tracks.bits[t]);
        // and read over its seam, as the flux walk reads a bit track
        const BitTrack looped = round_the_seam(tracks.bits[t]);
        decode_ibm_mfm(looped);
        decode_amiga_mfm(looped);
    }
}

// ------------------------------------------------------------- collection --

namespace {

bool clean_file_name(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos) return false;
    for (char c : name)
        if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) return false;
    return name.find_first_not_of('.') != std::string::npos;
}

void fuzz_collection_names(const std::uint8_t* data, std::size_t size)
{
    std::vector<LooseImage> images;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= size && images.size() < 256; ++i) {
        if (i < size && data[i] != '\n') continue;
        images.push_back(LooseImage{std::string(reinterpret_cast<const char*>(data) + from, i - from)});
        from = i + 1;
    }
    // Every image in exactly one group, a group's images of one folder and
    // of one name once the marker is off (an unmarked first disk's name is
    // that name itself, lower-cased, without the separators at its end).
    const auto name_key = [](const std::string& path) {
        const std::string stem = stem_of(path);
        const DiskMarker m = find_disk_marker(stem);
        if (m.found) return m.key;
        std::string key = stem;
        // (not strchr: it finds a NUL byte too, as the string's terminator)
        while (!key.empty() && std::string_view(" _-.,").find(key.back()) != std::string_view::npos)
            key.pop_back();
        for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return key;
    };
    std::vector<int> seen(images.size(), 0);
    for (const ImageGroup& g : group_images(images)) {
        if (g.members.empty()) std::abort();
        for (std::size_t m : g.members) {
            if (m >= images.size() || seen[m]++ != 0) std::abort();
            if (folder_of(images[m].path) != folder_of(images[g.members[0]].path)) std::abort();
            if (g.members.size() > 1 && name_key(images[m].path) != name_key(images[g.members[0]].path))
                std::abort();
        }
        if ((g.members.size() > 1) == g.name.empty()) std::abort();
    }
    for (int s : seen)
        if (s != 1) std::abort();
    for (const LooseImage& image : images) {
        const std::string stem = stem_of(image.path);
        const DiskMarker m = find_disk_marker(stem);
        if (m.found && (m.shown.empty() || stem.compare(0, m.shown.size(), m.shown) != 0)) std::abort();
        for (bool windows : {false, true}) {
            const std::string name = story_file_name(stem, 3, "880113", 5, 2, windows);
            if (!clean_file_name(name) || name.size() > 240) std::abort();
            if (windows && name.find_first_of("<>:\"\\|?*") != std::string::npos) std::abort();
        }
    }
}

struct CollectionFile {
    const char* name;
    std::size_t size;  // 0: as given
};

const CollectionFile collection_files[] = {
    {"game Disk 1.dsk", 143360},  {"game Disk 2.dsk", 143360}, {"game Side A.d64", 174848},
    {"game Side B.d64", 174848},  {"zork1.dsk", 143360},       {"zork2.dsk", 143360},
    {"d (1 of 2).atr", 92176},    {"d (2 of 2).atr", 92176},   {"t_a.nib", 232960},
    {"t_b.dsk", 143360},          {"set.zip", 0},              {"disk.adf.gz", 0},
    {"x.bin", 0},                 {"w s1.woz", 0},             {"w s2.woz", 0},
    {"p-1.po", 143360},
};
constexpr std::size_t collection_file_count = sizeof collection_files / sizeof collection_files[0];

// One processor for the process, so that pelfry -l reads with one thread:
// threads made and ended at every input leave AddressSanitizer's resident
// size growing far beyond what the run holds.
void use_one_processor()
{
    static bool done = false;
    if (done) return;
    done = true;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
}

void fuzz_collection_listing(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return;
    use_one_processor();
    const std::size_t count = 1 + data[0] % 5;
    if (size < 1 + count) return;
    const std::uint8_t* rest = data + 1 + count;
    const std::size_t rest_size = size - 1 - count;
    RunSetting setting;
    for (std::size_t i = 0; i < count; ++i) {
        const CollectionFile& f = collection_files[data[1 + i] % collection_file_count];
        const std::size_t begin = rest_size * i / count, end = rest_size * (i + 1) / count;
        std::vector<std::uint8_t> bytes(rest + begin, rest + end);
        if (f.size != 0) bytes.resize(f.size, 0);
        if (!write_bytes(f.name, bytes.data(), bytes.size())) std::abort();
    }
    run_in_process([&] { call_main(pelfry_main, {"pelfry", "-l", "."}); });
    run_in_process([&] { call_main(pelfry_main, {"pelfry", "-l", "--json", "."}); });
}

} // namespace

void fuzz_collection(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return;
    if ((data[0] & 1) == 0) fuzz_collection_names(data + 1, size - 1);
    else fuzz_collection_listing(data + 1, size - 1);
}
