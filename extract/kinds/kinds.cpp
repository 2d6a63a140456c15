// The table of image kinds and the recognition that walks it.

#include "extract/kinds/kinds.h"

#include <algorithm>
#include <cstring>

#include "extract/sources/converters.h"
#include "extract/sources/flux_disk.h"
#include "extract/sources/kryoflux.h"
#include "extract/sources/nufx.h"
#include "extract/sources/ti_rx.h"
#include "story/bytes.h"

namespace {

// A DiskCopy 4.2 header: a name of at most 63 bytes, the data size of a
// Macintosh disk at 0x40 and the word 0x0100 at 0x52.
bool is_dc42_header(const std::uint8_t* head, std::size_t length)
{
    if (length < 0x54 || head[0] > 63 || head[0x52] != 0x01 || head[0x53] != 0x00) return false;
    const std::uint32_t data = be32(head + 0x40);
    return data == 409600 || data == 819200 || data == 737280 || data == 1474560;
}

// A TI volume information block: "DSK" at bytes 13 to 15 of sector 0.
bool is_ti_volume_block(const std::uint8_t* head, std::size_t length)
{
    return length >= 16 && head[13] == 'D' && head[14] == 'S' && head[15] == 'K';
}

// The first ID field of a PC99 dump, in FM or MFM (the sizes tell which).
bool is_pc99_first_track(const std::uint8_t* head, std::size_t length)
{
    return pc99_first_track(head, length, pc99_fm_bytes) || pc99_first_track(head, length, pc99_mfm_bytes);
}

// A TRS-80 boot sector, as a JV1 image's first bytes: the directory
// cylinder in byte 2 (after 00 FE or FE FE), within the 96 a disk can have.
bool is_trs80_boot_sector(const std::uint8_t* head, std::size_t length)
{
    return length >= 3 && (head[0] == 0x00 || head[0] == 0xFE) && head[1] == 0xFE && head[2] >= 1 && head[2] < 96;
}

// An MS-DOS boot sector: a jump (E9, or EB and a NOP) and a BIOS parameter
// block that makes sense on its own: a sector size that is a power of two
// from 128 to 4096, a cluster of a power of two sectors, reserved sectors,
// one or two FATs, a root directory, a FAT and a count of sectors.  The
// machines whose MS-DOS wrote other geometries than the IBM PC's (the TI
// Professional, the Tandy 2000, the NEC APC's 8-inch disks) write one.
bool is_fat_boot_sector(const std::uint8_t* head, std::size_t length)
{
    if (length < 36 || !(head[0] == 0xE9 || (head[0] == 0xEB && head[2] == 0x90))) return false;
    auto power_of_two = [](unsigned n) { return n != 0 && (n & (n - 1)) == 0; };
    const unsigned sector = le16(head + 11), cluster = head[13];
    const unsigned total = le16(head + 19) != 0 ? le16(head + 19) : le32(head + 32);
    return sector >= 128 && sector <= 4096 && power_of_two(sector) && power_of_two(cluster) && cluster <= 128 &&
           le16(head + 14) >= 1 && head[16] >= 1 && head[16] <= 2 && le16(head + 17) != 0 && le16(head + 22) != 0 &&
           total != 0;
}

// The volume directory's key block of a ProDOS volume at block 2 (byte
// 1024): no previous block, the header's storage type 0xF with a name, and
// the entry length and count ProDOS writes (0x27, 13 a block).  A Macintosh
// disk has its master directory block there instead.
bool is_prodos_volume(const std::uint8_t* head, std::size_t length)
{
    constexpr std::size_t key = 1024, header = key + 4;
    if (length < header + 0x21) return false;
    return head[key] == 0 && head[key + 1] == 0 && head[header] >> 4 == 0xF && (head[header] & 0x0F) != 0 &&
           head[header + 0x1F] == 0x27 && head[header + 0x20] == 0x0D;
}

// An HFS master directory block at byte 1024: the signature "BD", a count
// of allocation blocks and their size, a multiple of 512.
bool is_hfs_volume(const std::uint8_t* head, std::size_t length)
{
    constexpr std::size_t mdb = 1024;
    if (length < mdb + 0x18) return false;
    const std::uint32_t block_size = be32(head + mdb + 0x14);
    return head[mdb] == 'B' && head[mdb + 1] == 'D' && be16(head + mdb + 0x12) != 0 && block_size != 0 &&
           block_size % 512 == 0;
}

// An Apricot disk label: the Apricot PC's MS-DOS keeps the parameter
// block's fields (sector size to sectors per FAT) at 0x50 rather than at
// 11, where no sensible sector size stands.
bool is_apricot_label(const std::uint8_t* head, std::size_t length)
{
    if (length < 0x5D) return false;
    auto power_of_two = [](unsigned n) { return n != 0 && (n & (n - 1)) == 0; };
    const std::uint8_t* b = head + 0x50;
    const unsigned sector = le16(b), cluster = b[2], pc_sector = le16(head + 11);
    return !(pc_sector >= 128 && pc_sector <= 4096 && power_of_two(pc_sector)) && sector >= 128 &&
           sector <= 4096 && power_of_two(sector) && power_of_two(cluster) && cluster <= 128 && le16(b + 3) >= 1 &&
           b[5] >= 1 && b[5] <= 2 && le16(b + 6) != 0 && le16(b + 8) != 0 && le16(b + 11) != 0;
}

// A raw Amstrad PCW 720K disk: its first sector's format record says so.
bool is_pcw_720k_disk(const std::uint8_t* head, std::size_t length)
{
    return length >= 16 && pcw_720k_format_record(head);
}

// Signatures, each with the length that is compared.
#define MAGIC(text) text, sizeof text - 1

} // namespace

const ImageKind image_kinds[] = {
    // 1. Bare images.  The CPC row comes before the Apple II and Oric rows,
    // which share its extension: sizes alone tell them apart.
    {"CPC DSK image", &cpc_dsk_image, "DSK", {194816}, nullptr, 0, nullptr, Wrapper::none},
    {"ATR image", &atr_image, "ATR", {92176, 133136}, nullptr, 0, nullptr, Wrapper::none},
    // A V9T9 sector dump is a .dsk whose sector 0 says "DSK"; its 360K size
    // is the Oric's, whose row follows.
    {"V9T9 image", &ti99_image, "DSK", {92160, 184320, 368640, 737280}, nullptr, 0, nullptr, Wrapper::none,
     container_size_limit, 0, is_ti_volume_block},
    {"sector image", &apple_sector_image, "DSK", {143360}, nullptr, 0, nullptr, Wrapper::none},
    {"nibble image", &apple_nibble_image, "NIB", {232960}, nullptr, 0, nullptr, Wrapper::none},
    {"D64 image", &d64_image, "D64", {174848}, nullptr, 0, nullptr, Wrapper::none},
    {"ADF image", &adf_image, "ADF", {901120}, nullptr, 0, nullptr, Wrapper::none},
    {"Oric disk image", &oric_image, "DSK", {368640, 512256}, nullptr, 0, nullptr, Wrapper::none},
    {"13-sector image", &apple13_image, "D13", {116480}, nullptr, 0, nullptr, Wrapper::none},
    // JV1: no header; ten 256-byte sectors a track, 35, 40 or 80 tracks, one
    // side or two.  A .dsk of these sizes is one only when its first bytes
    // are a TRS-80 boot sector (102400 and 204800 bytes are CP/M disks'
    // sizes too, 409600 a Macintosh disk's).
    {"TRS-80 disk image", &trs80_image, "JV1", {89600, 102400, 204800, 179200, 409600}, nullptr, 0, nullptr,
     Wrapper::none},
    {"TRS-80 disk image", &trs80_image, "DSK", {89600, 102400, 204800, 179200, 409600}, nullptr, 0, nullptr,
     Wrapper::none, container_size_limit, 0, is_trs80_boot_sector},

    // 2. Wrappers.
    {"zip archive", nullptr, nullptr, {}, MAGIC("PK\x03\x04"), nullptr, Wrapper::zip},
    {"zip archive", nullptr, nullptr, {}, MAGIC("PK\x05\x06"), nullptr, Wrapper::zip},
    {"gzip stream", nullptr, nullptr, {}, MAGIC("\x1F\x8B"), nullptr, Wrapper::gzip},
    // A gzip stream holding a tar is read as the tar (inputs.cpp); bzip2 and
    // xz streams are looked into the same way by libarchive.
    {"7z archive", nullptr, nullptr, {}, MAGIC("7z\xBC\xAF\x27\x1C"), nullptr, Wrapper::archive},
    {"LHA archive", nullptr, nullptr, {}, MAGIC("-l?" "?-"), nullptr, Wrapper::archive, container_size_limit, 2},
    {"tar archive", nullptr, nullptr, {}, MAGIC("ustar"), nullptr, Wrapper::archive, container_size_limit, 257},
    {"bzip2 stream", nullptr, nullptr, {}, MAGIC("BZh"), nullptr, Wrapper::stream},
    {"xz stream", nullptr, nullptr, {}, MAGIC("\xFD" "7zXZ\0"), nullptr, Wrapper::stream},
    // ShrinkIt (NuFX) archives, and the Binary II wrapper they are sent in.
    {"ShrinkIt archive", nullptr, nullptr, {}, MAGIC("\x4E\xF5\x46\xE9\x6C\xE5"), nullptr, Wrapper::shrinkit,
     nufx_archive_limit},
    {"Binary II archive", nullptr, nullptr, {}, MAGIC("\x0A\x47\x4C"), nullptr, Wrapper::shrinkit, nufx_archive_limit, 0,
     binary2_signature},

    // 3. Containers, by signature.
    {"2MG image", &apple_sector_image, nullptr, {}, MAGIC("2IMG"), convert_2mg, Wrapper::none,
     prodos_volume_size_limit + (64u << 10)},
    // A WOZ 2.1 whose bit tracks give nothing is read from its flux tracks.
    {"WOZ image", &apple_sector_image, nullptr, {}, MAGIC("WOZ1\xFF\x0A\x0D\x0A"), nullptr, Wrapper::none,
     container_size_limit, 0, nullptr, convert_woz_tracks},
    {"WOZ image", &apple_sector_image, nullptr, {}, MAGIC("WOZ2\xFF\x0A\x0D\x0A"), nullptr, Wrapper::none,
     container_size_limit, 0, nullptr, convert_woz_tracks},
    {"ATX image", &atr_image, nullptr, {}, MAGIC("AT8X"), convert_atx, Wrapper::none},
    {"G64 image", &d64_image, nullptr, {}, MAGIC("GCR-1541"), convert_g64, Wrapper::none},
    {"extended CPC DSK image", &cpc_dsk_image, nullptr, {}, MAGIC("EXTENDED"), convert_cpc_dsk, Wrapper::none},
    {"CPC DSK image", &cpc_dsk_image, nullptr, {}, MAGIC("MV - CPC"), convert_cpc_dsk, Wrapper::none},
    {"ImageDisk image", &pc_volume_image, nullptr, {}, MAGIC("IMD "), convert_imd, Wrapper::none},
    {"Teledisk image", &pc_volume_image, nullptr, {}, MAGIC("TD\0"), convert_td0, Wrapper::none},
    {"Teledisk image", &pc_volume_image, nullptr, {}, MAGIC("td\0"), convert_td0, Wrapper::none},
    {"MSA image", &atari_st_image, nullptr, {}, MAGIC("\x0E\x0F"), convert_msa, Wrapper::none},
    {"PC99 image", &ti99_image, nullptr, {260240, 549760}, nullptr, 0, convert_pc99, Wrapper::none,
     container_size_limit, 0, is_pc99_first_track},
    // TRS-80 containers: JV3 (a table of sector headers) and DMK (a header
    // and each track's ID pointer table), known by those first bytes.
    {"JV3 image", &trs80_image, "DSK JV3", {}, nullptr, 0, convert_jv3, Wrapper::none, container_size_limit, 0,
     is_jv3_head},
    {"DMK image", &trs80_image, "DMK DSK", {}, nullptr, 0, convert_dmk, Wrapper::none, container_size_limit, 0,
     is_dmk_head},
    {"DiskCopy 4.2 image", &macintosh_image, nullptr, {}, nullptr, 0, convert_dc42, Wrapper::none,
     container_size_limit, 0, is_dc42_header},
    // Flux dumps and bit-cell files: the machine is the one whose disk the
    // tracks decode as.
    {"MFI image", nullptr, nullptr, {}, MAGIC("MAMEFLOPPYIMAGE"), nullptr, Wrapper::none, flux_file_size_limit, 0,
     nullptr, convert_mfi_tracks},
    {"MFI image", nullptr, nullptr, {}, MAGIC("MESSFLOPPYIMAGE"), nullptr, Wrapper::none, flux_file_size_limit, 0,
     nullptr, convert_mfi_tracks},
    {"SCP image", nullptr, nullptr, {}, MAGIC("SCP"), nullptr, Wrapper::none, flux_file_size_limit, 0, nullptr,
     convert_scp_tracks},
    {"A2R image", nullptr, nullptr, {}, MAGIC("A2R2\xFF\x0A\x0D\x0A"), nullptr, Wrapper::none, flux_file_size_limit,
     0, nullptr, convert_a2r_tracks},
    {"A2R image", nullptr, nullptr, {}, MAGIC("A2R3\xFF\x0A\x0D\x0A"), nullptr, Wrapper::none, flux_file_size_limit,
     0, nullptr, convert_a2r_tracks},
    {"HFE image", nullptr, nullptr, {}, MAGIC("HXCPICFE"), nullptr, Wrapper::none, hfe_file_size_limit, 0, nullptr,
     convert_hfe_tracks},
    {"HFE image", nullptr, nullptr, {}, MAGIC("HXCHFEV3"), nullptr, Wrapper::none, hfe_file_size_limit, 0, nullptr,
     convert_hfe_tracks},
    // A stream file named trackNN.S.raw, read with the others of its
    // folder; a folder given is its track00.0.raw.
    {"KryoFlux stream", nullptr, "RAW", {}, nullptr, 0, nullptr, Wrapper::none, flux_file_size_limit, 0, nullptr,
     convert_kryoflux_tracks, kryoflux_stream_name, kryoflux_folder_entry, gather_kryoflux_dump},

    // 4. Variants of the bare images.
    {"DOS-order image", &apple_sector_image, "DO", {143360}, nullptr, 0, nullptr, Wrapper::none},
    {"ProDOS-order image", &apple_sector_image, "PO", {143360}, nullptr, 0, convert_prodos_order, Wrapper::none},
    {"XFD image", &atr_image, "XFD", {92160, 133120}, nullptr, 0, convert_xfd, Wrapper::none},
    {"D64 image", &d64_image, "D64", {175531, 196608, 197376}, nullptr, 0, convert_d64_variant, Wrapper::none},
    // A 1.44 MB disk of the Macintosh's HFS (its master directory block at
    // 1024) is no PC disk.
    {"Macintosh disk image", &macintosh_image, "DSK IMG IMA", {1474560}, nullptr, 0, nullptr, Wrapper::none,
     container_size_limit, 0, is_hfs_volume},
    {"PC disk image", &pc_volume_image, "IMG IMA", {163840, 184320, 327680, 368640, 737280, 1228800, 1474560},
     nullptr, 0, nullptr, Wrapper::none},

    // 5. Disks read through their file system.
    // An MS-DOS disk of any geometry, known by its boot sector (the sizes
    // of the IBM PC's own disks are the row above): the FAT lister takes
    // the layout from the disk's parameter block.
    {"PC disk image", &pc_volume_image, "IMG IMA", {}, nullptr, 0, nullptr, Wrapper::none, container_size_limit, 0,
     is_fat_boot_sector},
    // An Apricot 315K disk (70 tracks of one side), known by its label; its
    // 720K disk has the size of a PC's, the row above the last.  The FAT
    // lister reads the label's block.
    {"PC disk image", &pc_volume_image, "IMG IMA", {322560}, nullptr, 0, nullptr, Wrapper::none,
     container_size_limit, 0, is_apricot_label},
    {"ST image", &atari_st_image, "ST", {368640, 409600, 450560, 737280, 755712, 819200, 839680, 901120},
     nullptr, 0, nullptr, Wrapper::none},
    {"HD ADF image", &adf_hd_image, "ADF", {1802240}, nullptr, 0, nullptr, Wrapper::none},
    {"D71 image", &d71_image, "D71", {349696, 351062}, nullptr, 0, nullptr, Wrapper::none},
    {"D81 image", &d81_image, "D81", {819200, 822400}, nullptr, 0, nullptr, Wrapper::none},
    // An 800K disk of ProDOS (its volume directory at block 2) is no
    // Macintosh disk; a .po or .hdv volume of any size is told by the same.
    {"ProDOS volume", &prodos_volume_image, "DSK IMG IMA", {819200}, nullptr, 0, nullptr, Wrapper::none,
     container_size_limit, 0, is_prodos_volume},
    {"ProDOS volume", &prodos_volume_image, "PO HDV", {}, nullptr, 0, nullptr, Wrapper::none, prodos_volume_size_limit,
     0, is_prodos_volume},
    {"Macintosh disk image", &macintosh_image, "DSK IMG IMA", {409600, 819200}, nullptr, 0, nullptr, Wrapper::none},
    {"CP/M disk image", &cpm_image, "IMG IMA DSK CPM", {102400, 204800}, nullptr, 0, nullptr, Wrapper::none},
    {"Rainbow CP/M image", &cpm_image, "CPM", {409600}, nullptr, 0, nullptr, Wrapper::none},
    // The CP/M disks of the other shapes (cpm_disk_defs in cpm.cpp): the
    // TRS-80 Model 4's 6-sector disks by any of the CP/M names; sizes other
    // machines' raw disks have (the 8-inch IBM 3740 disk's is an RX01's,
    // the PCW 720K's a PC's or an ST's, the Model 4 system disks' a PC's,
    // the two-sided 80-track data disk's an ST's and a 1581's) as .cpm
    // only, as the Rainbow's.
    {"CP/M disk image", &cpm_image, "IMG IMA DSK CPM", {245760, 491520, 983040}, nullptr, 0, nullptr, Wrapper::none},
    {"CP/M disk image", &cpm_image, "CPM", {184320, 256256, 368640, 737280, 819200}, nullptr, 0, nullptr,
     Wrapper::none},
    // The raw Amstrad PCW 720K disk (what its DSK and EDSK images become),
    // a .dsk known by the format record in its first sector.
    {"PCW disk image", &pcw_image, "DSK", {737280}, nullptr, 0, nullptr, Wrapper::none, container_size_limit, 0,
     is_pcw_720k_disk},
    // RX01 and RX02 images (logical or physical order: the reader tells),
    // raw RL01 and RL02 disks.
    {"RX image", &rt11_image, "DSK IMG RX0 RX1 RX2", {256256, 512512}, nullptr, 0, nullptr, Wrapper::none},
    {"RL image", &rt11_image, "DSK IMG RL0 RL1 RL2", {5242880, 10485760}, nullptr, 0, nullptr, Wrapper::none},
};

const int image_kind_count = static_cast<int>(sizeof image_kinds / sizeof image_kinds[0]);

void extension_code(const char* name, char code[4])
{
    std::memset(code, 0, 4);
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return;
    for (int k = 0; k < 3 && dot[1 + k] != '\0'; ++k) {
        char c = dot[1 + k];
        code[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
}

namespace {

bool code_listed(const char* codes, const char* code)
{
    const std::size_t n = std::strlen(code);
    if (n == 0) return false;
    for (const char* p = codes; *p != '\0';) {
        const std::size_t len = std::strcspn(p, " ");
        if (len == n && std::memcmp(p, code, n) == 0) return true;
        p += len;
        while (*p == ' ') ++p;
    }
    return false;
}

bool magic_matches(const ImageKind& k, const std::uint8_t* head, std::size_t head_length)
{
    if (head_length < k.magic_offset + k.magic_length) return false;
    for (std::size_t i = 0; i < k.magic_length; ++i)
        if (k.magic[i] != '?' && static_cast<std::uint8_t>(k.magic[i]) != head[k.magic_offset + i])
            return false;
    return true;
}

bool size_listed(const std::int64_t (&sizes)[8], std::int64_t size)
{
    if (sizes[0] == 0) return true;
    for (std::int64_t s : sizes)
        if (s == size) return true;
    return false;
}

} // namespace

const ImageKind* bare_image_kind(const BareImage* image)
{
    for (const ImageKind& k : image_kinds)
        if (k.image == image && k.wrapper == Wrapper::none && !kind_converts(k)) return &k;
    return nullptr;
}

const ImageKind* recognise_image(const char* name, std::int64_t size, const std::uint8_t* head,
                                 std::size_t head_length)
{
    char code[4];
    extension_code(name, code);
    for (const ImageKind& k : image_kinds) {
        if (k.codes != nullptr && !code_listed(k.codes, code)) continue;
        if (k.named != nullptr && !k.named(name)) continue;
        if (!size_listed(k.sizes, size)) continue;
        if (k.magic != nullptr && !magic_matches(k, head, head_length)) continue;
        if (k.matches != nullptr && !k.matches(head, head_length)) continue;
        return &k;
    }
    return nullptr;
}

std::int64_t largest_image_size(const char* name, const std::uint8_t* head, std::size_t head_length)
{
    char code[4];
    extension_code(name, code);
    std::int64_t largest = 0;
    for (const ImageKind& k : image_kinds) {
        if (k.wrapper != Wrapper::none) continue;
        if (k.codes != nullptr && !code_listed(k.codes, code)) continue;
        if (k.magic != nullptr && !magic_matches(k, head, head_length)) continue;
        if (k.sizes[0] == 0) {
            largest = std::max(largest, static_cast<std::int64_t>(k.size_limit));
        } else {
            for (std::int64_t s : k.sizes) largest = std::max(largest, s);
        }
    }
    return largest;
}

std::string unwrapped_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    std::string name = slash != nullptr ? slash + 1 : path;
    auto ends_with = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        if (name.size() < n) return false;
        for (std::size_t k = 0; k < n; ++k) {
            char c = name[name.size() - n + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != tail[k]) return false;
        }
        return true;
    };
    for (const char* tail : {".gz", ".bz2", ".xz"})
        if (ends_with(tail)) return name.substr(0, name.size() - std::strlen(tail));
    if (ends_with(".adz")) name.replace(name.size() - 3, 3, "adf");
    return name;
}

bool wrapper_format(const ImageKind& kind, ArchiveFormat& format)
{
    switch (kind.wrapper) {
    case Wrapper::none: return false;
    case Wrapper::shrinkit: return false;  // read by the core's own NuFX reader
    case Wrapper::zip: format = ArchiveFormat::zip; return true;
    case Wrapper::gzip: format = ArchiveFormat::gzip; return true;
    case Wrapper::stream: format = ArchiveFormat::compressed; return true;
    case Wrapper::archive: break;
    }
    const std::string name = kind.name;
    format = name == "7z archive" ? ArchiveFormat::sevenzip
           : name == "LHA archive" ? ArchiveFormat::lha
                                   : ArchiveFormat::tar;
    return true;
}
