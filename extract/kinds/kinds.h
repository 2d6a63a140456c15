// The kinds of input pelfry knows, in one table: how each is recognised
// (extension codes, exact sizes, signatures, a name rule), whether it is
// unwrapped or converted first and into which bare image, and how large it
// may be.  Which machine reads a kind is the machine that claims its bare
// image (extract/machines/); tallique needs only the recognition.
//
// Recognition goes down the table and the first row that matches decides:
//   1. the bare images of each machine, by extension code and exact size;
//   2. wrappers (zip, gzip, and with libarchive 7z, LHA, tar, bzip2, xz), by
//      their signature: their members are then recognised like inputs of
//      their own;
//   3. containers that convert into a bare image, by their signature;
//   4. variants of the bare images, by extension code and exact size;
//   5. the disks read through their file system, by extension code and
//      exact size: Atari ST (.st), Commodore 1571 and 1581 (.d71, .d81),
//      Macintosh 400K/800K (.dsk, .img, .image) and raw CP/M disks of the
//      Kaypro II, Osborne 1 and DEC Rainbow; their sizes and extensions are
//      none of the rows above (an 819200-byte .d81 and .st are told apart by
//      extension, and the PC sizes are not the Mac's); the Atari ST's MSA
//      and the Macintosh's DiskCopy 4.2 are containers of row 3;
// and an input that matches no row is read as a file holding the story in
// one piece.  A new format is one source file and one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/archive.h"
#include "extract/media/convert.h"
#include "extract/media/bare_image.h"
#include "extract/sources/flux_disk.h"

// zip and gzip are read by the suite's own zip reader and zlib; archive (7z,
// LHA, tar) and stream (bzip2, xz) through libarchive, where the build has it;
// shrinkit (ShrinkIt, and the Binary II it travels in) by extract/sources/nufx.
enum class Wrapper { none, zip, gzip, archive, stream, shrinkit };

struct ImageKind {
    const char* name;             // "2MG image": for the transcript and the manual
    // The bare image the input is, or is converted into (a converter may
    // name another: ConvertOutput::read_as); null for a wrapper and for the
    // flux dumps, whose tracks tell.
    const BareImage* image;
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
    // The converter of a file of flux or bit-cell tracks, given the walk
    // over the machines that makes their bare image; null: convert (or
    // none) converts.
    FluxConverter convert_tracks = nullptr;
    // A rule the input's name must keep (a KryoFlux stream's), null: none.
    bool (*named)(const char* path) = nullptr;
    // A folder given as an input is read as this file of it, when it holds
    // one (a KryoFlux dump's first stream); null: none.
    const char* folder_entry = nullptr;
    // The container's bytes read from its path rather than the input alone
    // (a KryoFlux dump: every stream file beside it), at most `limit`; null
    // when read, else the message.  Null: the input is read.
    Failure (*gather)(const char* path, std::size_t limit, std::vector<std::uint8_t>& bytes) = nullptr;
};

// Whether the kind is converted before it is read.
inline bool kind_converts(const ImageKind& k) { return k.convert != nullptr || k.convert_tracks != nullptr; }

extern const ImageKind image_kinds[];
extern const int image_kind_count;

// The first three characters of the name's last extension, upper-cased
// ("" when the name has no dot).  code must hold 4 bytes.
void extension_code(const char* name, char code[4]);

// Bytes of an input's start that recognition looks at.
// A tar's "ustar" lies at 257; an 800K disk's ProDOS volume directory or
// HFS master directory block at 1024.
constexpr std::size_t kind_head_length = 1088;

// The row that takes an input of this name, size and first bytes (head holds
// min(size, kind_head_length) of them), or null for a file read in one piece.
const ImageKind* recognise_image(const char* name, std::int64_t size, const std::uint8_t* head,
                                 std::size_t head_length);

// The row of the bare image itself (not converted, no wrapper), null when
// the table has none.
const ImageKind* bare_image_kind(const BareImage* image);

// The largest a member of this name and first bytes can be and still be an
// image of some row: a bare row's largest exact size where its extension
// code matches, a container's size_limit where its signature does; 0 when
// no row could take it.  Wrappers count for nothing.
std::int64_t largest_image_size(const char* name, const std::uint8_t* head, std::size_t head_length);

// The name a compressed stream's content had: the base name without ".gz",
// ".bz2" or ".xz"; an Amiga ".adz" is a gzipped ".adf".
std::string unwrapped_name(const char* path);

// The archive reader's format for a wrapper's row (archives/archive.h): its
// one table, for pelfry's unwrapping and tallique's catalogue.  False for a
// row that wraps nothing.
bool wrapper_format(const ImageKind& kind, ArchiveFormat& format);
