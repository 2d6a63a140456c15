// The story read as a file of the disk's file system, end to end through
// the real pelfry: the kinds read that way (Atari ST, MSA, Macintosh raw and
// DiskCopy 4.2, 1571, 1581, raw CP/M) and today's kinds whose own reader
// finds no story where it looks and falls back to the file system (ADF, D64,
// Apple II, PC images, CPC, ImageDisk).  The disks come from the peers where
// one writes the file system (mtools, hmsa, hfsutils, floptool, cc1541,
// cpmtools), else from the test-side writers; every story is fragmented.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "support/amigados_writer.h"
#include "support/apple13_writer.h"
#include "support/apple2_variant_writer.h"
#include "support/apple_fs_writer.h"
#include "support/cpc_dsk_writer.h"
#include "support/cpm_order.h"
#include "support/files.h"
#include "support/imd_writer.h"
#include "support/inform.h"
#include "support/mac_fs_writer.h"
#include "support/run.h"
#include "support/td0_writer.h"
#include "support/ti_rt11_writer.h"
#include "support/transcript.h"
#include "support/woz_writer.h"

namespace {

// A disk made for one story: its file name, bytes and the lines pelfry
// prints before the story's own.
struct Disk {
    std::string name;
    Bytes bytes;
    std::string lines;  // "Input type is ...", a conversion, the file line
};

std::string file_line(const std::string& file, const std::string& fs)
{
    return "Reading the story from the file \"" + file + "\" of the " + fs + " file system.\n";
}

// Runs a tool in dir (HOME there too); false, with the failure added, when
// it does not exit 0.
bool tool(const ScratchDir& dir, const std::string& command)
{
    const RunResult r = run_program("/bin/sh", {"-c", "export HOME=\"$PWD\" MTOOLS_SKIP_CHECK=1; " + command}, dir.path());
    if (r.status != 0) ADD_FAILURE() << command << "\n" << r.err;
    return r.status == 0;
}

using Maker = std::function<std::optional<Disk>(const ScratchDir&, const Bytes&)>;

struct Case {
    const char* title;
    const char* tool;  // the peer it needs, "" for none
    Maker make;
};

// An ST (or PC) FAT disk from mtools: a filler written and removed before
// the story, so that its clusters are not in a row.
Maker fat_disk(const std::string& format, bool atari, const std::string& name, const std::string& type)
{
    return [=](const ScratchDir& dir, const Bytes& story) -> std::optional<Disk> {
        write_file(dir.file("story"), story);
        write_file(dir.file("filler"), pseudo_random_bytes(9000, 1));
        if (!tool(dir, "mformat -i d.img -C " + format + " :: && mcopy -i d.img filler ::FILLER &&"
                       " mcopy -i d.img filler ::NOTE && mdel -i d.img ::FILLER && mcopy -i d.img story ::STORY.DAT"))
            return std::nullopt;
        Bytes image = read_file(dir.file("d.img"));
        if (atari) image[0] = 0x60, image[1] = 0x38, image[510] = image[511] = 0;
        return Disk{name, image, input_line(type) + file_line("STORY.DAT", "FAT")};
    };
}

// An Apricot disk: mtools fills the FAT area of the geometry, and libdsk's
// apriboot turns the boot sector into the Apricot's label; raw, or as
// ImageDisk.
Maker apricot_disk(const std::string& format, const std::string& name, const PcGeometry& imd = {0, 0, 0, 0})
{
    return [=](const ScratchDir& dir, const Bytes& story) -> std::optional<Disk> {
        std::optional<Disk> d = fat_disk(format, false, name, "IBM bootable disk.")(dir, story);
        if (!d) return d;
        write_file(dir.file("d.img"), d->bytes);
        if (!tool(dir, "apriboot -apricot d.img >/dev/null 2>&1")) return std::nullopt;
        d->bytes = read_file(dir.file("d.img"));
        if (d->bytes.size() < 512 || d->bytes[0x50] != 0x00 || d->bytes[0x51] != 0x02) return std::nullopt;
        if (imd.cylinders == 0) return d;
        return Disk{name, make_imd(imd_tracks_of(d->bytes, imd)),
                    converting_line("ImageDisk image", "a raw disk image") + d->lines};
    };
}

std::optional<Disk> msa_disk(const ScratchDir& dir, const Bytes& story)
{
    std::optional<Disk> st = fat_disk("-t 80 -h 2 -s 9 -a", true, "", "")(dir, story);
    if (!st) return st;
    write_file(dir.file("st.st"), st->bytes);
    // hmsa exits 1 even when it converted.
    const RunResult r = run_program("/bin/sh", {"-c", "hmsa st.st >/dev/null; test -s st.msa"}, dir.path());
    if (r.status != 0) return std::nullopt;
    return Disk{"game.msa", read_file(dir.file("st.msa")),
                converting_line("MSA image", "a raw ST image") + input_line("Atari ST disk image.") +
                    file_line("STORY.DAT", "FAT")};
}

// An 800K HFS volume from hfsutils, small files written and every other one
// deleted first, so that the story lies in many extents.
std::optional<Disk> hfs_volume_of(const ScratchDir& dir, const Bytes& story, std::size_t size, const std::string& name)
{
    write_file(dir.file("disk.img"), Bytes(size, 0));
    write_file(dir.file("small"), Bytes(8000, 's'));
    write_file(dir.file("story"), story);
    std::string fill;
    for (int i = 0; i < 40; ++i) fill += " && hcopy -r small :s" + std::to_string(i);
    for (int i = 0; i < 40; i += 2) fill += " && hdel :s" + std::to_string(i);
    if (!tool(dir, "hformat -l Stories disk.img >/dev/null && hmount disk.img >/dev/null" + fill +
                       " && hmkdir :Games && hcopy -r story ':Games:Story File' && humount >/dev/null"))
        return std::nullopt;
    return Disk{name, read_file(dir.file("disk.img")),
                input_line("Macintosh disk image.") + file_line("Games/Story File", "HFS")};
}

std::optional<Disk> hfs_volume(const ScratchDir& dir, const Bytes& story)
{
    return hfs_volume_of(dir, story, 819200, "game.dsk");
}

// A 1.44 MB HFS disk, as the Macintosh's SuperDrive wrote them.
Maker hfs_hd(const std::string& name)
{
    return [=](const ScratchDir& dir, const Bytes& story) { return hfs_volume_of(dir, story, 1474560, name); };
}

// ProDOS volumes with a file before the story, scattered.
Bytes prodos_of(std::size_t blocks, const Bytes& story)
{
    return make_prodos_volume(blocks, {{"README", Bytes(900, 'r')}, {"GAMES/STORY", story}}, true);
}

const std::string prodos_story = file_line("GAMES/STORY", "ProDOS");

// An 800K or larger volume as it is (.po, .hdv, .dsk) or in a 2MG.
Maker prodos_volume(std::size_t blocks, const std::string& name)
{
    return [=](const ScratchDir&, const Bytes& s) {
        return std::optional<Disk>{Disk{name, prodos_of(blocks, s), input_line("Apple ][ ProDOS volume.") + prodos_story}};
    };
}

std::optional<Disk> prodos_800k_2mg(const ScratchDir&, const Bytes& s)
{
    TwoMgOptions o;
    o.format = 1;
    o.blocks = 1600;
    return Disk{"game.2mg", make_2mg(prodos_of(1600, s), o),
                converting_line("2MG image", "a ProDOS volume") + input_line("Apple ][ ProDOS volume.") + prodos_story};
}

// DOS 3.2 disks whose story is a file out of a row: the 13-sector image,
// its nibble image and its WOZ.
Bytes dos32_of(const Bytes& story)
{
    return make_dos3_disk(13, {{"HELLO", 0x02, Bytes(300, 1)}, {"STORY", 0x00, story}}, true);
}

const std::string dos32_story = file_line("STORY", "Apple DOS 3.2");

// Small files written and every other one removed before the story, so
// that even a short story takes blocks out of a row.
std::vector<AmigaOp> amiga_ops(const Bytes& story);

std::optional<Disk> amiga_disk(const Bytes& story, int flags, bool hd, const std::string& path)
{
    AmigaVolume volume;
    volume.flags = flags;
    volume.hd = hd;
    std::vector<AmigaOp> ops = amiga_ops(story);
    ops.back().path = path;
    return Disk{"game.adf", make_amigados(ops, volume), input_line("Commodore Amiga disk image.") + file_line(path, "AmigaDOS")};
}

std::optional<Disk> hfs_dc42(const ScratchDir& dir, const Bytes& story)
{
    if (!hfs_volume(dir, story)) return std::nullopt;
    if (!tool(dir, "floptool flopconvert apple_gcr dc42 disk.img disk.dc42 >/dev/null")) return std::nullopt;
    return Disk{"game.dc42", read_file(dir.file("disk.dc42")),
                converting_line("DiskCopy 4.2 image", "a raw Macintosh disk image") +
                    input_line("Macintosh disk image.") + file_line("Games/Story File", "HFS")};
}

const std::string mac = "Macintosh disk image.";

Bytes mfs_of(const Bytes& story) { return make_mfs_disk({{"Read Me", Bytes(3000, 'r')}, {"Story", story}}, true); }

// cc1541 disks: a filler file first, the story after it.
Maker cbm_disk(const std::string& name, const std::string& type, std::size_t error_bytes)
{
    return [=](const ScratchDir& dir, const Bytes& story) -> std::optional<Disk> {
        write_file(dir.file("story"), story);
        write_file(dir.file("filler"), pseudo_random_bytes(3000, 2));
        if (!tool(dir, "cc1541 -q -n games -f filler -w filler -f story -T SEQ -w story " + name)) return std::nullopt;
        Bytes image = read_file(dir.file(name));
        image.resize(image.size() + error_bytes, 1);  // error bytes of 1: no error
        return Disk{name, image, input_line(type) + file_line("STORY", "CBM DOS")};
    };
}

// A cpmtools disk of the format, fragmented, padded to its whole size.
bool cpm_image(const ScratchDir& dir, const std::string& format, const Bytes& story, std::size_t size,
               const std::string& story_name)
{
    // cpmtools takes no comment or trailing blank on a diskdef's name line,
    // as its TRS-80 Model 4 definitions (trsg to trsw) have: they are cut.
    std::string cleaned = cleaned_diskdefs(read_file("/etc/cpmtools/diskdefs"));
    write_text(dir.file(".libdskrc"), fix_model4_geometries(cleaned));
    write_text(dir.file("diskdefs"),
               cleaned +
                   "\ndiskdef rainbow\n  seclen 512\n  tracks 80\n  sectrk 10\n  blocksize 2048\n"
                   "  maxdir 128\n  skew 2\n  boottrk 2\n  os 2.2\nend\n");
    write_file(dir.file("story"), story);
    write_file(dir.file("filler"), Bytes(3000, 'f'));
    const std::string f = " -f " + format + " d.img ";
    if (!tool(dir, "mkfs.cpm" + f + "&& cpmcp" + f + "filler 0:f1 && cpmcp" + f + "filler 0:f2 && cpmcp" + f +
                       "filler 0:f3 && cpmrm" + f + "0:f2 && cpmcp" + f + "story 0:" + story_name))
        return false;
    Bytes d = read_file(dir.file("d.img"));
    d.resize(size, 0xE5);
    write_file(dir.file("d.img"), d);
    return true;
}

Maker cpm_disk(const std::string& format, std::size_t size, const std::string& name)
{
    return [=](const ScratchDir& dir, const Bytes& story) -> std::optional<Disk> {
        if (!cpm_image(dir, format, story, size, "story.z")) return std::nullopt;
        return Disk{name, read_file(dir.file("d.img")), input_line("CP/M disk image.") + file_line("STORY.Z", "CP/M")};
    };
}

// A Model 4 disk of two sides filled one after the other: cpmtools' logical
// tracks laid out as the drive has them, both sides of a cylinder in turn.
Maker cpm_disk_outout(const std::string& format, std::size_t size, const std::string& name,
                      std::size_t track_bytes)
{
    return [=](const ScratchDir& dir, const Bytes& story) -> std::optional<Disk> {
        if (!cpm_image(dir, format, story, size, "story.z")) return std::nullopt;
        const Bytes logical = read_file(dir.file("d.img"));
        return Disk{name, outout_as_cylinders(logical, size / track_bytes / 2, track_bytes),
                    input_line("CP/M disk image.") + file_line("STORY.Z", "CP/M")};
    };
}

// The Kaypro II disk as ImageDisk: one side, 40 tracks of 10 sectors.
std::optional<Disk> kaypro_imd(const ScratchDir& dir, const Bytes& story)
{
    if (!cpm_image(dir, "kpii", story, 204800, "story.z")) return std::nullopt;
    const Bytes imd = make_imd(imd_tracks_of(read_file(dir.file("d.img")), PcGeometry{40, 1, 10, 2}));
    return Disk{"game.imd", imd,
                converting_line("ImageDisk image", "a raw disk image") + input_line("IBM bootable disk.") +
                    file_line("STORY.Z", "CP/M")};
}

// A cpmtools disk as ImageDisk or Teledisk of the geometry: read as a PC
// volume, its CP/M found by the PC machine's file systems.
Maker cpm_container(const std::string& format, const PcGeometry& g, bool teledisk)
{
    return [=](const ScratchDir& dir, const Bytes& story) -> std::optional<Disk> {
        if (!cpm_image(dir, format, story, g.volume_bytes(), "story.z")) return std::nullopt;
        const Bytes raw = read_file(dir.file("d.img"));
        if (teledisk)
            return Disk{"game.td0", make_td0(td0_tracks_of(raw, g)),
                        converting_line("Teledisk image", "a raw disk image") + input_line("IBM bootable disk.") +
                            file_line("STORY.Z", "CP/M")};
        return Disk{"game.imd", make_imd(imd_tracks_of(raw, g)),
                    converting_line("ImageDisk image", "a raw disk image") + input_line("IBM bootable disk.") +
                        file_line("STORY.Z", "CP/M")};
    };
}

// An Amstrad PCW 180K disk in a standard DSK: sectors 1 to 9, read by the
// CPC machine, whose CP/M lister knows the PCW's one reserved track.
std::optional<Disk> pcw_dsk(const ScratchDir& dir, const Bytes& story)
{
    if (!cpm_image(dir, "pcw", story, cpc_raw_size, "story.z")) return std::nullopt;
    CpcDskLayout layout;
    layout.extended = false;
    layout.first_id = 0x01;
    return Disk{"game.dsk", make_cpc_dsk(read_file(dir.file("d.img")), layout),
                input_line("Amstrad CPC disk image.") + file_line("STORY.Z", "CP/M")};
}

// An Amstrad PCW 720K disk as libdsk's dsktrans writes it from a raw image
// (DSK or EDSK), the record of its format in its first sector;
// or the raw image as a .dsk.
Maker pcw_720k(const std::string& type)
{
    return [=](const ScratchDir& dir, const Bytes& story) -> std::optional<Disk> {
        if (!cpm_image(dir, "cf2dd", story, 737280, "story.z")) return std::nullopt;
        Bytes raw = read_file(dir.file("d.img"));
        const std::uint8_t record[16] = {3, 0x81, 80, 9, 2, 1, 4, 4, 0x2A, 0x52, 0, 0, 0, 0, 0, 0};
        std::memcpy(raw.data(), record, sizeof record);
        const std::string lines = input_line("Amstrad PCW disk image.") + file_line("STORY.Z", "CP/M");
        if (type == "raw") return Disk{"game.dsk", raw, lines};
        write_file(dir.file("d.img"), raw);
        if (!tool(dir, "dsktrans -itype raw -format pcw720 -otype " + type + " d.img d.dsk >/dev/null 2>&1"))
            return std::nullopt;
        return Disk{"game.dsk", read_file(dir.file("d.dsk")),
                    converting_line(type == "edsk" ? "extended CPC DSK image" : "CPC DSK image",
                                    "a raw PCW disk image") +
                        lines};
    };
}

// An MS-DOS disk of a geometry of its own (mtools with an explicit one): the
// FAT read from the disk's parameter block; raw, or as ImageDisk.
Maker fat_geometry(const std::string& format, const std::string& name, const PcGeometry& imd = {0, 0, 0, 0})
{
    return [=](const ScratchDir& dir, const Bytes& story) -> std::optional<Disk> {
        std::optional<Disk> d = fat_disk(format, false, name, "IBM bootable disk.")(dir, story);
        if (!d || imd.cylinders == 0) return d;
        return Disk{name, make_imd(imd_tracks_of(d->bytes, imd)),
                    converting_line("ImageDisk image", "a raw disk image") + d->lines};
    };
}

std::optional<Disk> cpc_dsk(const ScratchDir& dir, const Bytes& story)
{
    if (!cpm_image(dir, "cpcdata", story, cpc_raw_size, "game.z")) return std::nullopt;
    CpcDskLayout layout;
    layout.extended = false;
    layout.slot_order = {0, 5, 1, 6, 2, 7, 3, 8, 4};
    return Disk{"game.dsk", make_cpc_dsk(read_file(dir.file("d.img")), layout),
                input_line("Amstrad CPC disk image.") + file_line("GAME.Z", "CP/M")};
}

// Small files written and every other one removed before the story, so
// that even a short story takes blocks out of a row.
std::vector<AmigaOp> amiga_ops(const Bytes& story)
{
    std::vector<AmigaOp> ops;
    for (int i = 0; i < 12; ++i) ops.push_back({"F" + std::to_string(i), pseudo_random_bytes(400, std::uint32_t(i)), false});
    for (int i = 0; i < 12; i += 2) ops.push_back({"F" + std::to_string(i), {}, true});
    ops.push_back({"S/Story.Data", story, false});
    return ops;
}

std::optional<Disk> adf(const Bytes& story, int flags)
{
    AmigaVolume volume;
    volume.flags = flags;
    return Disk{"game.adf",
                make_amigados(amiga_ops(story), volume),
                input_line("Commodore Amiga disk image.") + file_line("S/Story.Data", "AmigaDOS")};
}

// A TI-99/4A disk: a filler program and the story fragmented in clusters
// taken in turn; as a V9T9 sector dump, or its PC99 track dump.
Maker ti_disk(TiDiskShape shape, TiFileType type, int cluster, bool pc99)
{
    return [=](const ScratchDir&, const Bytes& story) -> std::optional<Disk> {
        const Bytes v9t9 = write_ti_disk(shape, {{"AFILLER", pseudo_random_bytes(9000, 3)}, {"STORY", story, type}},
                                         cluster);
        if (pc99)
            return Disk{"game.pc99", write_pc99(shape, v9t9),
                        converting_line("PC99 image", "a V9T9 sector image") + input_line("TI-99/4A disk image.") +
                            file_line("STORY", "TI")};
        return Disk{"game.dsk", v9t9, input_line("TI-99/4A disk image.") + file_line("STORY", "TI")};
    };
}

// An RT-11 volume of `blocks` blocks in an image of `size` bytes, the
// story behind a filler and an empty area; physical: an RX image in the
// drive's order.
Maker rt11_disk(std::size_t blocks, std::size_t size, bool physical, const std::string& name)
{
    return [=](const ScratchDir&, const Bytes& story) -> std::optional<Disk> {
        Bytes v = write_rt11_volume(blocks, {{"SWAP.SYS", pseudo_random_bytes(3000, 1), 0},
                                             {"ZORK.DAT", story, 5}},
                                    4, 2, 0);
        v.resize(size, 0);
        if (physical) v = rx_physical_order(v, size / 2002);
        return Disk{name, v, input_line("PDP-11 RT-11 disk image.") + file_line("ZORK.DAT", "RT-11")};
    };
}

const Case cases[] = {
    {"ST_360K", "mformat", fat_disk("-t 80 -h 1 -s 9 -a", true, "game.st", "Atari ST disk image.")},
    {"ST_400K", "mformat", fat_disk("-t 80 -h 1 -s 10 -a", true, "game.st", "Atari ST disk image.")},
    {"ST_440K", "mformat", fat_disk("-t 80 -h 1 -s 11 -a", true, "game.st", "Atari ST disk image.")},
    {"ST_720K", "mformat", fat_disk("-t 80 -h 2 -s 9 -a", true, "game.st", "Atari ST disk image.")},
    {"ST_800K", "mformat", fat_disk("-t 80 -h 2 -s 10 -a", true, "game.st", "Atari ST disk image.")},
    {"ST_880K", "mformat", fat_disk("-t 80 -h 2 -s 11 -a", true, "game.st", "Atari ST disk image.")},
    {"MSA", "hmsa", msa_disk},
    {"PC_360K", "mformat", fat_disk("-f 360", false, "game.img", "IBM bootable disk.")},
    {"PC_720K", "mformat", fat_disk("-f 720", false, "game.ima", "IBM bootable disk.")},
    {"PC_1440K", "mformat", fat_disk("-f 1440", false, "game.img", "IBM bootable disk.")},
    {"HFS_raw", "hformat", hfs_volume},
    {"HFS_DiskCopy", "floptool", hfs_dc42},
    {"MFS_raw", "",
     [](const ScratchDir&, const Bytes& s) {
         return std::optional<Disk>{Disk{"game.image", mfs_of(s), input_line(mac) + file_line("Story", "MFS")}};
     }},
    {"MFS_DiskCopy", "",
     [](const ScratchDir&, const Bytes& s) {
         return std::optional<Disk>{Disk{"game.dc42", make_dc42(mfs_of(s), "Stories", true),
                                         converting_line("DiskCopy 4.2 image", "a raw Macintosh disk image") +
                                             input_line(mac) + file_line("Story", "MFS")}};
     }},
    {"D64", "cc1541", cbm_disk("game.d64", "Commodore 64/128 disk image.", 0)},
    {"D71", "cc1541", cbm_disk("game.d71", "Commodore 128 disk image (1571).", 0)},
    {"D71_errors", "cc1541", cbm_disk("game.d71", "Commodore 128 disk image (1571).", 1366)},
    {"D81", "cc1541", cbm_disk("game.d81", "Commodore 1581 disk image.", 0)},
    {"D81_errors", "cc1541", cbm_disk("game.d81", "Commodore 1581 disk image.", 3200)},
    {"DOS33", "",
     [](const ScratchDir&, const Bytes& s) {
         return std::optional<Disk>{Disk{"game.dsk", make_dos3_disk(16, {{"HELLO", 0x02, Bytes(300, 1)}, {"STORY", 0x00, s}}, true),
                                         input_line("Apple ][ disk image.") + file_line("STORY", "Apple DOS 3.3")}};
     }},
    {"DOS33_WOZ", "",
     [](const ScratchDir&, const Bytes& s) {
         return std::optional<Disk>{
             Disk{"game.woz", woz_from_dsk(make_dos3_disk(16, {{"HELLO", 0x02, Bytes(300, 1)}, {"STORY", 0x00, s}}, true)),
                  converting_line("WOZ image", "a sector image") + input_line("Apple ][ disk image.") +
                      file_line("STORY", "Apple DOS 3.3")}};
     }},
    {"ProDOS", "",
     [](const ScratchDir&, const Bytes& s) {
         return std::optional<Disk>{Disk{"game.po", make_prodos_volume(280, {{"README", Bytes(900, 'r')}, {"GAMES/STORY", s}}, true),
                                         converting_line("ProDOS-order image", "a sector image") +
                                             input_line("Apple ][ disk image.") + file_line("GAMES/STORY", "ProDOS")}};
     }},
    {"ProDOS_800K_po", "", prodos_volume(1600, "game.po")},
    {"ProDOS_800K_dsk", "", prodos_volume(1600, "game.dsk")},
    {"ProDOS_hard_disk_hdv", "", prodos_volume(4000, "game.hdv")},
    {"ProDOS_800K_2mg", "", prodos_800k_2mg},
    {"ProDOS_order_dsk", "",
     [](const ScratchDir&, const Bytes& s) {
         return std::optional<Disk>{Disk{"game.dsk", prodos_of(280, s), input_line("Apple ][ disk image.") + prodos_story}};
     }},
    {"DOS32_d13", "",
     [](const ScratchDir&, const Bytes& s) {
         return std::optional<Disk>{Disk{"game.d13", dos32_of(s), input_line("Apple ][ 13-sector disk image.") + dos32_story}};
     }},
    {"DOS32_nib", "",
     [](const ScratchDir&, const Bytes& s) {
         return std::optional<Disk>{Disk{"game.nib", nib_from_d13(dos32_of(s)),
                                         input_line("Apple ][ disk image.") +
                                             "Converting the nibble image to a 13-sector image.\n" + dos32_story}};
     }},
    {"DOS32_WOZ", "",
     [](const ScratchDir&, const Bytes& s) {
         return std::optional<Disk>{Disk{"game.woz", woz_from_d13(dos32_of(s)),
                                         converting_line("WOZ image", "a 13-sector image") +
                                             input_line("Apple ][ 13-sector disk image.") + dos32_story}};
     }},
    {"ADF_HD_FFS", "", [](const ScratchDir&, const Bytes& s) { return amiga_disk(s, 1, true, "S/Story.Data"); }},
    {"ADF_long_names_OFS", "",
     [](const ScratchDir&, const Bytes& s) {
         return amiga_disk(s, 6, false, "Stories/A story file whose name is longer than thirty characters.dat");
     }},
    {"ADF_HD_long_names_FFS", "",
     [](const ScratchDir&, const Bytes& s) {
         return amiga_disk(s, 7, true, "Stories/A story file whose name is longer than thirty characters.dat");
     }},
    {"HFS_1440K_img", "hformat", hfs_hd("game.img")},
    {"HFS_1440K_dsk", "hformat", hfs_hd("game.dsk")},
    {"HFS_1440K_image", "hformat", hfs_hd("game.image")},
    {"ADF_OFS", "", [](const ScratchDir&, const Bytes& s) { return adf(s, 0); }},
    {"ADF_FFS", "", [](const ScratchDir&, const Bytes& s) { return adf(s, 1); }},
    {"ADF_international_cache", "", [](const ScratchDir&, const Bytes& s) { return adf(s, 4); }},
    {"CPC", "mkfs.cpm", cpc_dsk},
    {"Kaypro", "mkfs.cpm", cpm_disk("kpii", 204800, "game.img")},
    {"Osborne_SD", "mkfs.cpm", cpm_disk("osb1sssd", 102400, "game.img")},
    {"Osborne_DD", "mkfs.cpm", cpm_disk("osborne1", 204800, "game.dsk")},
    {"Rainbow", "mkfs.cpm", cpm_disk("rainbow", 409600, "game.cpm")},
    {"Kaypro_ImageDisk", "mkfs.cpm", kaypro_imd},
    {"IBM3740_8inch", "mkfs.cpm", cpm_disk("ibm-3740", 256256, "game.cpm")},
    // Named as RX01 images are: its directory, and no RT-11 volume, say CP/M.
    {"IBM3740_8inch_img", "mkfs.cpm", cpm_disk("ibm-3740", 256256, "game.img")},
    {"IBM3740_8inch_dsk", "mkfs.cpm", cpm_disk("ibm-3740", 256256, "game.dsk")},
    {"IBM3740_8inch_ImageDisk", "mkfs.cpm", cpm_container("ibm-3740", PcGeometry{77, 1, 26, 0}, false)},
    {"IBM3740_8inch_Teledisk", "mkfs.cpm", cpm_container("ibm-3740", PcGeometry{77, 1, 26, 0}, true)},
    {"Epson_QX10", "mkfs.cpm", cpm_disk("epsqx10", 409600, "game.cpm")},
    {"Epson_QX10_ImageDisk", "mkfs.cpm", cpm_container("epsqx10", PcGeometry{40, 2, 10, 2}, false)},
    {"PCW_180K_raw", "mkfs.cpm", cpm_disk("pcw", 184320, "game.cpm")},
    {"PCW_180K_DSK", "mkfs.cpm", pcw_dsk},
    {"PCW_720K_raw", "mkfs.cpm", cpm_disk("cf2dd", 737280, "game.cpm")},
    {"PCW_720K_EDSK", "mkfs.cpm dsktrans", pcw_720k("edsk")},
    {"PCW_720K_DSK", "mkfs.cpm dsktrans", pcw_720k("dsk")},
    {"PCW_720K_raw_with_its_format_record", "mkfs.cpm", pcw_720k("raw")},
    {"Model4_system", "mkfs.cpm", cpm_disk("trsg", 184320, "game.cpm")},
    {"Model4_data", "mkfs.cpm", cpm_disk("trsh", 204800, "game.img")},
    {"Model4_extended", "mkfs.cpm", cpm_disk("trso", 204800, "game.dsk")},
    {"Model4_extended_two_sides", "mkfs.cpm", cpm_disk("trsp", 409600, "game.cpm")},
    {"Model4_super_data", "mkfs.cpm", cpm_disk("trss", 245760, "game.dsk")},
    {"Model4_data_ImageDisk", "mkfs.cpm", cpm_container("trsh", PcGeometry{40, 1, 10, 2}, false)},
    {"Model4_system_two_sides_48tpi", "mkfs.cpm", cpm_disk_outout("trsi", 368640, "game.cpm", 18 * 256)},
    {"Model4_data_two_sides_48tpi", "mkfs.cpm", cpm_disk_outout("trsj", 409600, "game.cpm", 10 * 512)},
    {"Model4_super_data_two_sides_48tpi", "mkfs.cpm", cpm_disk_outout("trst", 491520, "game.dsk", 6 * 1024)},
    {"Model4_system_80_tracks", "mkfs.cpm", cpm_disk("trsk", 368640, "game.cpm")},
    {"Model4_data_80_tracks", "mkfs.cpm", cpm_disk("trsl", 409600, "game.cpm")},
    {"Model4_extended_80_tracks", "mkfs.cpm", cpm_disk("trsq", 409600, "game.cpm")},
    {"Model4_super_data_80_tracks", "mkfs.cpm", cpm_disk("trsu", 491520, "game.img")},
    {"Model4_system_two_sides_96tpi", "mkfs.cpm", cpm_disk("trsm", 737280, "game.cpm")},
    {"Model4_data_two_sides_96tpi", "mkfs.cpm", cpm_disk("trsn", 819200, "game.cpm")},
    {"Model4_extended_two_sides_96tpi", "mkfs.cpm", cpm_disk("trsr", 819200, "game.cpm")},
    {"Model4_super_data_two_sides_96tpi", "mkfs.cpm", cpm_disk("trsv", 983040, "game.dsk")},
    {"FAT_8inch_1232K", "mformat", fat_geometry("-t 77 -h 2 -s 8 -S 3", "game.img")},
    {"FAT_8inch_1232K_ImageDisk", "mformat", fat_geometry("-t 77 -h 2 -s 8 -S 3", "game.imd", PcGeometry{77, 2, 8, 3})},
    {"FAT_70_tracks_one_side", "mformat", fat_geometry("-t 70 -h 1 -s 9", "game.img")},
    {"FAT_70_tracks_two_sides", "mformat", fat_geometry("-t 70 -h 2 -s 9", "game.ima")},
    {"FAT_80_tracks_8_sectors", "mformat", fat_geometry("-t 80 -h 2 -s 8", "game.img")},
    {"FAT_TI_Professional_320K", "mformat", fat_geometry("-t 40 -h 2 -s 8", "game.img")},
    {"Apricot_315K", "mformat apriboot", apricot_disk("-t 70 -h 1 -s 9", "game.img")},
    {"Apricot_720K", "mformat apriboot", apricot_disk("-t 80 -h 2 -s 9", "game.ima")},
    {"Apricot_720K_ImageDisk", "mformat apriboot",
     apricot_disk("-t 80 -h 2 -s 9", "game.imd", PcGeometry{80, 2, 9, 2})},
    {"TI_V9T9_90K", "", ti_disk(ti_sssd, TiFileType::program, 5, false)},
    {"TI_V9T9_180K", "", ti_disk(ti_dssd, TiFileType::program, 4, false)},
    {"TI_V9T9_360K_fixed_records", "", ti_disk(ti_dsdd, TiFileType::fixed128, 6, false)},
    {"TI_V9T9_720K", "", ti_disk(ti_dsdd80, TiFileType::program, 4, false)},
    {"TI_PC99_FM", "", ti_disk(ti_dssd, TiFileType::program, 4, true)},
    {"TI_PC99_MFM", "", ti_disk(ti_dsdd, TiFileType::fixed128, 5, true)},
    {"RX01_logical", "", rt11_disk(494, 256256, false, "game.dsk")},
    {"RX01_physical", "", rt11_disk(494, 256256, true, "game.rx1")},
    {"RX01_logical_img", "", rt11_disk(494, 256256, false, "game.img")},
    {"RX01_physical_dsk", "", rt11_disk(494, 256256, true, "game.dsk")},
    {"RX02_physical", "", rt11_disk(988, 512512, true, "game.dsk")},
    {"RX02_logical", "", rt11_disk(988, 512512, false, "game.rx2")},
    {"RL01", "", rt11_disk(10220, 5242880, false, "game.rl1")},
    {"RL02", "", rt11_disk(20460, 10485760, false, "game.dsk")},
};

// The stories: the sample and the compiled ones of versions 3, 5 and 8
// (where inform6 is installed), each cut to its header's length.
const std::vector<Bytes>& stories()
{
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> s{load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3")};
        static ScratchDir dir;
        for (int v : {3, 5, 8}) {
            const std::string path = compile_long_story(dir, "game" + std::to_string(v), v, 40000);
            if (!path.empty()) s.push_back(load_story_file(path));
        }
        return s;
    }();
    return all;
}

class FileStory : public testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

TEST_P(FileStory, ComesOutByteForByte)
{
    const Case& c = GetParam();
    // The peers it needs, one word each.
    for (std::string tools = c.tool; !tools.empty();) {
        const std::string t = tools.substr(0, tools.find(' '));
        tools.erase(0, t.size() + 1);
        if (find_tool(t).empty()) GTEST_SKIP() << t << " not installed: skipped";
    }
    for (const Bytes& story : stories()) {
        ScratchDir dir;
        const std::optional<Disk> disk = c.make(dir, story);
        ASSERT_TRUE(disk.has_value());
        write_file(dir.file(disk->name), disk->bytes);
        const RunResult r = run_pelfry({disk->name, "out.z"}, dir.path());
        EXPECT_EQ(r.out, disk->lines + story_lines_of(story, std::int64_t(story.size())) + verdict_lines("good"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(dir.file("out.z")) == story) << "story of version " << int(story[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FileStory, testing::ValuesIn(cases), [](const auto& info) { return info.param.title; });

// A damaged sector inside the story file's allocation warns as from any
// other layout; damage elsewhere says nothing.
TEST(FileStoryDamage, WarnsOfTheFilesDamagedSector)
{
    if (find_tool("mkfs.cpm").empty()) GTEST_SKIP() << "cpmtools not installed: skipped";
    ScratchDir dir;
    const Bytes& story = stories()[0];
    ASSERT_TRUE(cpm_image(dir, "kpii", story, 204800, "story.z"));
    const Bytes raw = read_file(dir.file("d.img"));
    std::vector<ImdTrack> tracks = imd_tracks_of(raw, PcGeometry{40, 1, 10, 2});
    // The story's first sector: find it on the disk.
    std::size_t at = 0;
    while (at + 512 <= raw.size() && !std::equal(story.begin(), story.begin() + 64, raw.begin() + long(at))) at += 512;
    ASSERT_LT(at, raw.size());
    tracks[at / 5120].sectors[at % 5120 / 512].type = 5;  // read with a data error
    tracks[39].sectors[9].type = 5;                        // far from the story
    write_file(dir.file("game.imd"), make_imd(tracks));
    const RunResult r = run_pelfry({"game.imd", "out.z"}, dir.path());
    EXPECT_EQ(r.out, converting_line("ImageDisk image", "a raw disk image") + input_line("IBM bootable disk.") +
                         file_line("STORY.Z", "CP/M") + story_lines_of(story, std::int64_t(story.size())) +
                         verdict_lines("good"));
    EXPECT_EQ(r.err, "Warning: cylinder " + std::to_string(at / 5120) + " head 0 sector " +
                         std::to_string(at % 5120 / 512 + 1) + " is marked damaged in the image (data error).\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir.file("out.z")) == story);
}

// A file system whose story is no better than the reader's leaves the
// reader's result exactly as it was: an ADF whose only story file has a bad
// checksum reads as the Amiga reader reads it alone.
TEST(FileStoryFallback, ABadStoryInTheFileSystemLeavesTheReadersResult)
{
    ScratchDir dir;
    Bytes story = stories()[0];
    story[100] ^= 0xFF;
    write_file(dir.file("game.adf"), adf(story, 0)->bytes);
    const RunResult r = run_pelfry({"game.adf", "out.z"}, dir.path());
    EXPECT_EQ(r.out.find("Reading the story"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Checksum bad."), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

} // namespace

// --- the TI-99/4A and the PDP-11: bad input and booters' stories -----------

namespace {

const Bytes& sample_story()
{
    static const Bytes s = load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3");
    return s;
}

TEST(TiPdpBadInput, ClearErrorOrWarningNeverAHang)
{
    const Bytes story = sample_story();
    const Bytes ti = write_ti_disk(ti_dssd, {{"STORY", story}});
    struct BadCase {
        const char* title;
        std::string name;
        Bytes bytes;
        std::string out, err;
        int status;
    };
    Bytes looped = ti;  // the story's one cluster turned into a chain that comes back
    looped[512 + 28 + 3] = looped[512 + 28], looped[512 + 28 + 4] = 0x10;
    looped[512 + 28 + 1] = std::uint8_t((looped[512 + 28 + 1] & 0x0F) | 0x00), looped[512 + 28 + 5] = 0;
    looped[512 + 14] = 0, looped[512 + 15] = 2;
    Bytes off = ti;  // the cluster starts past the disk
    off[512 + 28] = 0xFF, off[512 + 29] = std::uint8_t(off[512 + 29] | 0x0F);
    Bytes sized = ti;  // a volume block of 720 sectors on a 90K dump
    sized.resize(92160);
    Bytes rt11 = write_rt11_volume(494, {{"ZORK.DAT", story, 0}}, 4, 1, 0);
    rt11.resize(256256);
    Bytes self_linked = rt11;
    self_linked[6 * 512 + 2] = 1;
    Bytes past = rt11;  // the extent runs past the volume
    past[6 * 512 + 18] = 0xFF, past[6 * 512 + 19] = 0x7F;
    // A broken chain ends the file, which then holds no whole story; the
    // story's sectors lie in a row, and the search over the image finds it.
    const std::string searched = input_line("TI-99/4A disk image.") +
                                 story_lines_of(story, std::int64_t(story.size())) + verdict_lines("good");
    const BadCase cases[] = {
        {"chain_that_loops", "game.dsk", looped, searched, "", 0},
        {"cluster_off_the_disk", "game.dsk", off, searched, "", 0},
        {"size_unlike_the_volume_block", "game.dsk", sized,
         input_line("TI-99/4A disk image.") + file_line("STORY", "TI") +
             story_lines_of(story, std::int64_t(story.size())) + verdict_lines("good"),
         "Warning: the volume information block gives 720 sectors, the image holds 360.\n", 0},
        {"segment_linking_to_itself", "game.dsk", self_linked,
         input_line("PDP-11 RT-11 disk image.") + file_line("ZORK.DAT", "RT-11") +
             story_lines_of(story, std::int64_t(story.size())) + verdict_lines("good"), "", 0},
    };
    for (const BadCase& c : cases) {
        ScratchDir dir;
        write_file(dir.file(c.name), c.bytes);
        const RunResult r = run_pelfry({c.name, "out.z"}, dir.path());
        EXPECT_FALSE(r.timed_out) << c.title;
        EXPECT_EQ(r.out, c.out) << c.title;
        EXPECT_EQ(r.err, c.err) << c.title;
        EXPECT_EQ(r.status, c.status) << c.title;
    }
    // An extent past the volume: the story is still found whole where it
    // begins (its file is cut at the volume's end), or it is not a story;
    // never a crash.
    ScratchDir dir;
    write_file(dir.file("game.dsk"), past);
    const RunResult r = run_pelfry({"game.dsk", "out.z"}, dir.path());
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
}

// A disk whose booter keeps the story in its own sectors, not as a file:
// the generic search over the image in logical order finds it.
TEST(TiPdpBooter, StoryNotAFileIsFoundInTheSectors)
{
    const Bytes& story = sample_story();
    Bytes ti = write_ti_disk(ti_dssd, {});
    std::copy(story.begin(), story.end(), ti.begin() + 20 * 256);
    Bytes rx(256256, 0);
    std::copy(story.begin(), story.end(), rx.begin() + 30 * 128);
    const struct {
        std::string name;
        Bytes bytes;
        std::string type;
    } disks[] = {{"boot.dsk", ti, "TI-99/4A disk image."}, {"boot.rx1", rx, "PDP-11 RT-11 disk image."}};
    for (const auto& d : disks) {
        ScratchDir dir;
        write_file(dir.file(d.name), d.bytes);
        const RunResult r = run_pelfry({d.name, "out.z"}, dir.path());
        EXPECT_EQ(r.out, input_line(d.type) + story_lines_of(story, std::int64_t(story.size())) +
                             verdict_lines("good")) << d.name;
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(dir.file("out.z")) == story) << d.name;
    }
}

} // namespace

// --- CP/M of other shapes, FAT of any geometry: bad input ----------------

namespace {

// Damaged directories and chains, and a parameter block of a geometry the
// disk cannot have: a clear error, never a hang.
TEST(CpmFatBadInput, ClearErrorNeverAHang)
{
    if (find_tool("mformat").empty() || find_tool("mkfs.cpm").empty())
        GTEST_SKIP() << "mtools or cpmtools not installed: skipped";
    const Bytes& story = sample_story();
    ScratchDir dir;
    // A 70-track MS-DOS disk: the story in clusters 2 to 4 (a sector a
    // cluster), the FAT at byte 512.
    write_file(dir.file("story"), story);
    ASSERT_TRUE(tool(dir, "mformat -i f.img -C -t 70 -h 1 -s 9 :: && mcopy -i f.img story ::STORY.DAT"));
    const Bytes fat = read_file(dir.file("f.img"));
    ASSERT_EQ(fat[13], 1);
    Bytes looped = fat;  // cluster 3 leads back to 2
    looped[512 + 4] = std::uint8_t((looped[512 + 4] & 0x0F) | 0x20), looped[512 + 5] = 0x00;
    Bytes off = fat;  // cluster 3 leads past the last cluster
    off[512 + 4] = std::uint8_t((off[512 + 4] & 0x0F) | 0xE0), off[512 + 5] = 0xFE;
    Bytes huge = fat;  // a FAT of 32767 sectors on a 630-sector disk
    huge[22] = 0xFF, huge[23] = 0x7F;
    // An 8-inch CP/M disk whose story's first block lies past the disk.
    ASSERT_TRUE(cpm_image(dir, "ibm-3740", story, 256256, "story.z"));
    Bytes cpm = read_file(dir.file("d.img"));
    const std::size_t dir_at = 2 * 26 * 128;
    std::size_t e = 0;
    while (e < 64 && std::memcmp(&cpm[dir_at + e * 32 + 1], "STORY   Z  ", 11) != 0) ++e;
    ASSERT_LT(e, 64u);
    cpm[dir_at + e * 32 + 16] = 0xFF;
    const std::string pc = input_line("IBM bootable disk."), no_story = "Error: Could not find story header\n";
    const struct {
        const char* title;
        std::string name;
        Bytes bytes;
        std::string out, err;
        int status;
    } cases[] = {
        {"chain_that_loops", "game.img", looped, pc, no_story, 1},
        {"chain_off_the_disk", "game.img", off, pc, no_story, 1},
        {"fat_larger_than_the_disk", "game.img", huge, pc, no_story, 1},
        {"cpm_block_past_the_disk", "game.cpm", cpm, input_line("CP/M disk image."), no_story, 1},
    };
    for (const auto& c : cases) {
        ScratchDir run;
        write_file(run.file(c.name), c.bytes);
        const RunResult r = run_pelfry({c.name, "out.z"}, run.path());
        EXPECT_FALSE(r.timed_out) << c.title;
        EXPECT_EQ(r.out, c.out) << c.title;
        EXPECT_EQ(r.err, c.err) << c.title;
        EXPECT_EQ(r.status, c.status) << c.title;
    }
}

// A PCW 720K EDSK whose track 63 side 1 is not formatted: the disk says it
// is the PCW's, and a PCW disk without that track is none.
TEST(PcwBadInput, ATrackMissingIsABadFormat)
{
    if (find_tool("mkfs.cpm").empty() || find_tool("dsktrans").empty())
        GTEST_SKIP() << "cpmtools or libdsk's dsktrans not installed: skipped";
    ScratchDir dir;
    const std::optional<Disk> disk = pcw_720k("edsk")(dir, sample_story());
    ASSERT_TRUE(disk.has_value());
    Bytes edsk = disk->bytes;
    ASSERT_EQ(edsk.size(), 256u + 160u * (256 + 9 * 512));
    edsk[0x34 + 63 * 2 + 1] = 0;
    edsk.resize(edsk.size() - (256 + 9 * 512));
    ScratchDir run;
    write_file(run.file("game.dsk"), edsk);
    const RunResult r = run_pelfry({"game.dsk", "out.z"}, run.path());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Disk image has bad format\n");
    EXPECT_EQ(r.status, 1);
}

// An Apricot label that does not hold together is no label: the disk reads
// as a PC disk without a FAT, or as a disk of no kind pelfry knows.
TEST(ApricotBadInput, ClearErrorNeverAHang)
{
    if (find_tool("mformat").empty() || find_tool("apriboot").empty())
        GTEST_SKIP() << "mtools or libdsk's apriboot not installed: skipped";
    const Bytes& story = sample_story();
    ScratchDir dir;
    write_file(dir.file("story"), story);
    ASSERT_TRUE(tool(dir, "mformat -i a.img -C -t 70 -h 1 -s 9 :: && mcopy -i a.img story ::STORY.DAT && "
                          "apriboot -apricot a.img >/dev/null 2>&1"));
    const Bytes good = read_file(dir.file("a.img"));
    ASSERT_EQ(good.size(), 322560u);
    ASSERT_EQ(good[0x50], 0x00);
    ASSERT_EQ(good[0x51], 0x02);
    Bytes media = good;  // the label's media byte is not the FAT's
    media[0x5A] = std::uint8_t(good[0x5A] ^ 0x08);
    Bytes fat = good;  // a FAT of 32767 sectors on a 630-sector disk
    fat[0x5B] = 0xFF, fat[0x5C] = 0x7F;
    Bytes sector = good;  // a sector of 768 bytes: no label
    sector[0x50] = 0x00, sector[0x51] = 0x03;
    const std::string pc = input_line("IBM bootable disk."), no_story = "Error: Could not find story header\n";
    const struct {
        const char* title;
        Bytes bytes;
        std::string out, err;
        int status;
    } cases[] = {
        {"media_byte_not_the_fats", media, pc, no_story, 1},
        {"fat_larger_than_the_disk", fat, pc, no_story, 1},
        // Not taken for an Apricot disk: the story is searched for in one
        // piece, as on any disk pelfry does not know.
        {"no_label", sector,
         input_line("an unknown file format.") + story_lines_of(story, std::int64_t(story.size())) +
             verdict_lines("good"),
         "", 0},
    };
    for (const auto& c : cases) {
        ScratchDir run;
        write_file(run.file("game.img"), c.bytes);
        const RunResult r = run_pelfry({"game.img", "out.z"}, run.path());
        EXPECT_FALSE(r.timed_out) << c.title;
        EXPECT_EQ(r.out, c.out) << c.title;
        EXPECT_EQ(r.err, c.err) << c.title;
        EXPECT_EQ(r.status, c.status) << c.title;
    }
}

} // namespace
