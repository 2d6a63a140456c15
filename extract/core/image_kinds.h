// The kinds of input pelfry knows, in one table: how each is recognised,
// whether it is unwrapped or converted first, and which reader takes it.
//
// Recognition goes down the table and the first row that matches decides:
//   1. the bare images of each machine, by extension code and exact size;
//   2. wrappers (zip, gzip, and with libarchive 7z, LHA, tar, bzip2, xz), by
//      their signature: their members are then recognised like inputs of
//      their own;
//   3. containers that convert into a bare image, by their signature;
//   4. variants of the bare images, by extension code and exact size;
//   5. the disks read through their file system (filesystem_reader.cpp), by
//      extension code and exact size: Atari ST (.st), Commodore 1571 and
//      1581 (.d71, .d81), Macintosh 400K/800K (.dsk, .img, .image) and raw
//      CP/M disks of the Kaypro II, Osborne 1 and DEC Rainbow; their sizes
//      and extensions are none of the rows above (an 819200-byte .d81 and
//      .st are told apart by extension, and the PC sizes are not the Mac's);
//      the Atari ST's MSA and the Macintosh's DiskCopy 4.2 are containers
//      of row 3;
// and an input that matches no row is read as a file holding the story in
// one piece.  A new format is one source file and one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/media/convert.h"
#include "extract/extraction/protocol.h"

// The machine families of the readers: images of two families are never
// read as one set ("Disk images have different types").
enum ImageType : int {
    apple2 = 0,
    atari = 1,
    c64 = 2,
    cpc = 3,
    ibm_drive = 4,
    amiga = 5,
    oric = 6,
    generic = 7,
    // Disks read through their file system (filesystem_reader.cpp).
    atari_st = 8,
    macintosh = 9,
    c1571 = 10,
    c1581 = 11,
    cpm_disk = 12,
};

// One reader of the core's protocol: what the transcript calls its images
// and its entry point.  count is the number of images in slots 0 to count-1
// of the extraction.
struct ImageReader {
    ImageType type;
    const char* type_line;  // printed after "Input type is "
    void (*extract)(Extraction& x, int count);
};

// zip and gzip are read by the suite's own zip reader and zlib; archive (7z,
// LHA, tar) and stream (bzip2, xz) through libarchive, where the build has it.
enum class Wrapper { none, zip, gzip, archive, stream };

struct ImageKind {
    const char* name;             // "2MG image": for the transcript and the manual
    const ImageReader* reader;    // null for a wrapper
    const char* codes;            // extension codes ("IMG IMA"), null: any name
    std::int64_t sizes[8];        // exact sizes, 0 ends the list; none: any size
    const char* magic;            // signature at magic_offset, null: none ('?' matches any byte)
    std::size_t magic_length;
    ImageConverter convert;       // null: the reader takes the input as it is
    Wrapper wrapper;
    // The largest input of the kind that is read whole into memory to be
    // converted; a larger one is refused.  Flux dumps run to tens of MB.
    std::size_t size_limit = container_size_limit;
    std::size_t magic_offset = 0;  // where the signature lies
    // A check of the first bytes beyond a signature (a header whose marks
    // lie further in), null: none.
    bool (*matches)(const std::uint8_t* head, std::size_t head_length) = nullptr;
};

extern const ImageKind image_kinds[];
extern const int image_kind_count;
extern const ImageReader generic_reader;
extern const ImageReader ibm_drive_reader;
// The rows of flux dumps: no reader of their own (extract is null); the
// conversion names the bare image's row (ConvertOutput::read_as).
extern const ImageReader flux_reader;

// The first three characters of the name's last extension, upper-cased
// ("" when the name has no dot).  code must hold 4 bytes.
void extension_code(const char* name, char code[4]);

// Whether the path's last part names a KryoFlux stream file (trackNN.S.raw).
bool kryoflux_stream_name(const char* path);

// Bytes of an input's start that recognition looks at.
constexpr std::size_t kind_head_length = 264;  // a tar's "ustar" lies at 257

// The row that takes an input of this name, size and first bytes (head holds
// min(size, kind_head_length) of them), or null for a file read in one piece.
const ImageKind* recognise_image(const char* name, std::int64_t size, const std::uint8_t* head,
                                 std::size_t head_length);

// The first row of that name, null when there is none.
const ImageKind* image_kind_named(const char* name);

// The largest a member of this name and first bytes can be and still be an
// image of some row: a bare row's largest exact size where its extension
// code matches, a container's size_limit where its signature does; 0 when
// no row could take it.  Wrappers count for nothing.
std::int64_t largest_image_size(const char* name, const std::uint8_t* head, std::size_t head_length);

