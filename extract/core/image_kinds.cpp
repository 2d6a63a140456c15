// The table of image kinds and the recognition that walks it.

#include "extract/core/image_kinds.h"

#include <algorithm>
#include <cstring>

#include "extract/sources/converters.h"
#include "extract/readers/readers.h"
#include "extract/sources/flux_disk.h"
#include "extract/sources/kryoflux.h"
#include "extract/flux/flux_file.h"
#include "story/bytes.h"

namespace {

const ImageReader apple2_reader{apple2, "Apple ][ disk image.\n", extract_apple_or_files};
const ImageReader atari_reader{atari, "Atari 800/XL/XE disk image.\n", extract_atari};
const ImageReader c64_reader{c64, "Commodore 64/128 disk image.\n", extract_c64_or_files};
const ImageReader cpc_reader{cpc, "Amstrad CPC disk image.\n", extract_cpc_or_files};
const ImageReader amiga_reader{amiga, "Commodore Amiga disk image.\n", extract_amiga_or_files};
const ImageReader oric_reader{oric, "Oric disk image.\n", extract_oric};
// The earliest Apple II disks: 13 sectors a track, read by a reader of
// their own but of one type with the other Apple II images.
const ImageReader apple13_reader{apple2, "Apple ][ 13-sector disk image.\n", extract_apple13};

// The Atari ST, Macintosh, Commodore 1571 and 1581 and CP/M disks keep the
// story as a file of their file system.
const ImageReader atari_st_reader{atari_st, "Atari ST disk image.\n", extract_atari_st};
const ImageReader mac_reader{macintosh, "Macintosh disk image.\n", extract_macintosh};
const ImageReader c1571_reader{c1571, "Commodore 128 disk image (1571).\n", extract_cbm_dos};
const ImageReader c1581_reader{c1581, "Commodore 1581 disk image.\n", extract_cbm_dos};
const ImageReader cpm_reader{cpm_disk, "CP/M disk image.\n", extract_cpm_disk};

// A DiskCopy 4.2 header: a name of at most 63 bytes, the data size of a
// Macintosh disk at 0x40 and the word 0x0100 at 0x52.
bool is_dc42_header(const std::uint8_t* head, std::size_t length)
{
    if (length < 0x54 || head[0] > 63 || head[0x52] != 0x01 || head[0x53] != 0x00) return false;
    const std::uint32_t data = be32(head + 0x40);
    return data == 409600 || data == 819200 || data == 737280 || data == 1474560;
}

// Signatures, each with the length that is compared.
#define MAGIC(text) text, sizeof text - 1

} // namespace

const ImageReader ibm_drive_reader{ibm_drive, "IBM bootable disk.\n", extract_ibm_drive_or_files};
const ImageReader generic_reader{generic, "an unknown file format.\n", extract_generic};
const ImageReader flux_reader{generic, "Flux dumps, read as the machine whose disk their tracks hold.\n", nullptr};

const ImageKind image_kinds[] = {
    // 1. Bare images.  The CPC row comes before the Apple II and Oric rows,
    // which share its extension: sizes alone tell them apart.
    {"CPC DSK image", &cpc_reader, "DSK", {194816}, nullptr, 0, nullptr, Wrapper::none},
    {"ATR image", &atari_reader, "ATR", {92176, 133136}, nullptr, 0, nullptr, Wrapper::none},
    {"sector image", &apple2_reader, "DSK", {143360}, nullptr, 0, nullptr, Wrapper::none},
    {"nibble image", &apple2_reader, "NIB", {232960}, nullptr, 0, nullptr, Wrapper::none},
    {"D64 image", &c64_reader, "D64", {174848}, nullptr, 0, nullptr, Wrapper::none},
    {"ADF image", &amiga_reader, "ADF", {901120}, nullptr, 0, nullptr, Wrapper::none},
    {"Oric disk image", &oric_reader, "DSK", {368640, 512256}, nullptr, 0, nullptr, Wrapper::none},
    {"13-sector image", &apple13_reader, "D13", {116480}, nullptr, 0, nullptr, Wrapper::none},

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

    // 3. Containers, by signature.
    {"2MG image", &apple2_reader, nullptr, {}, MAGIC("2IMG"), convert_2mg, Wrapper::none},
    {"WOZ image", &apple2_reader, nullptr, {}, MAGIC("WOZ1\xFF\x0A\x0D\x0A"), convert_woz, Wrapper::none},
    {"WOZ image", &apple2_reader, nullptr, {}, MAGIC("WOZ2\xFF\x0A\x0D\x0A"), convert_woz, Wrapper::none},
    {"ATX image", &atari_reader, nullptr, {}, MAGIC("AT8X"), convert_atx, Wrapper::none},
    {"G64 image", &c64_reader, nullptr, {}, MAGIC("GCR-1541"), convert_g64, Wrapper::none},
    {"extended CPC DSK image", &cpc_reader, nullptr, {}, MAGIC("EXTENDED"), convert_cpc_dsk, Wrapper::none},
    {"CPC DSK image", &cpc_reader, nullptr, {}, MAGIC("MV - CPC"), convert_cpc_dsk, Wrapper::none},
    {"ImageDisk image", &ibm_drive_reader, nullptr, {}, MAGIC("IMD "), convert_imd, Wrapper::none},
    {"Teledisk image", &ibm_drive_reader, nullptr, {}, MAGIC("TD\0"), convert_td0, Wrapper::none},
    {"Teledisk image", &ibm_drive_reader, nullptr, {}, MAGIC("td\0"), convert_td0, Wrapper::none},
    {"MSA image", &atari_st_reader, nullptr, {}, MAGIC("\x0E\x0F"), convert_msa, Wrapper::none},
    {"DiskCopy 4.2 image", &mac_reader, nullptr, {}, nullptr, 0, convert_dc42, Wrapper::none,
     container_size_limit, 0, is_dc42_header},
    // Flux dumps and bit-cell files: the reader is the one of the machine
    // whose disk the tracks decode as.
    {"MFI image", &flux_reader, nullptr, {}, MAGIC("MAMEFLOPPYIMAGE"), convert_mfi, Wrapper::none, flux_file_size_limit},
    {"MFI image", &flux_reader, nullptr, {}, MAGIC("MESSFLOPPYIMAGE"), convert_mfi, Wrapper::none, flux_file_size_limit},
    {"SCP image", &flux_reader, nullptr, {}, MAGIC("SCP"), convert_scp, Wrapper::none, flux_file_size_limit},
    {"A2R image", &flux_reader, nullptr, {}, MAGIC("A2R2\xFF\x0A\x0D\x0A"), convert_a2r, Wrapper::none, flux_file_size_limit},
    {"A2R image", &flux_reader, nullptr, {}, MAGIC("A2R3\xFF\x0A\x0D\x0A"), convert_a2r, Wrapper::none, flux_file_size_limit},
    {"HFE image", &flux_reader, nullptr, {}, MAGIC("HXCPICFE"), convert_hfe, Wrapper::none, hfe_file_size_limit},
    {"HFE image", &flux_reader, nullptr, {}, MAGIC("HXCHFEV3"), convert_hfe, Wrapper::none, hfe_file_size_limit},
    // A stream file named trackNN.S.raw (the driver gathers the others of
    // its folder; a folder given is its track00.0.raw).
    {"KryoFlux stream", &flux_reader, "RAW", {}, nullptr, 0, convert_kryoflux, Wrapper::none, flux_file_size_limit},

    // 4. Variants of the bare images.
    {"DOS-order image", &apple2_reader, "DO", {143360}, nullptr, 0, nullptr, Wrapper::none},
    {"ProDOS-order image", &apple2_reader, "PO", {143360}, nullptr, 0, convert_prodos_order, Wrapper::none},
    {"XFD image", &atari_reader, "XFD", {92160, 133120}, nullptr, 0, convert_xfd, Wrapper::none},
    {"D64 image", &c64_reader, "D64", {175531, 196608, 197376}, nullptr, 0, convert_d64_variant, Wrapper::none},
    {"PC disk image", &ibm_drive_reader, "IMG IMA", {163840, 184320, 327680, 368640, 737280, 1228800, 1474560},
     nullptr, 0, nullptr, Wrapper::none},

    // 5. Disks read through their file system.
    {"ST image", &atari_st_reader, "ST", {368640, 409600, 450560, 737280, 755712, 819200, 839680, 901120},
     nullptr, 0, nullptr, Wrapper::none},
    {"D71 image", &c1571_reader, "D71", {349696, 351062}, nullptr, 0, nullptr, Wrapper::none},
    {"D81 image", &c1581_reader, "D81", {819200, 822400}, nullptr, 0, nullptr, Wrapper::none},
    {"Macintosh disk image", &mac_reader, "DSK IMG IMA", {409600, 819200}, nullptr, 0, nullptr, Wrapper::none},
    {"CP/M disk image", &cpm_reader, "IMG IMA DSK CPM", {102400, 204800}, nullptr, 0, nullptr, Wrapper::none},
    {"Rainbow CP/M image", &cpm_reader, "CPM", {409600}, nullptr, 0, nullptr, Wrapper::none},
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

bool kryoflux_stream_name(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    TrackPlace place;
    return kryoflux_track_name(base, place);
}

const ImageKind* image_kind_named(const char* name)
{
    for (const ImageKind& k : image_kinds)
        if (std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

const ImageKind* recognise_image(const char* name, std::int64_t size, const std::uint8_t* head,
                                 std::size_t head_length)
{
    char code[4];
    extension_code(name, code);
    for (const ImageKind& k : image_kinds) {
        if (k.codes != nullptr && !code_listed(k.codes, code)) continue;
        if (k.convert == convert_kryoflux && !kryoflux_stream_name(name)) continue;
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
