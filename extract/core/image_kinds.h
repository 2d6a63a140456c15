// The kinds of input pelfry knows, in one table: how each is recognised,
// whether it is unwrapped or converted first, and which reader takes it.
//
// Recognition goes down the table and the first row that matches decides:
//   1. the bare images of each machine, by extension code and exact size;
//   2. wrappers (zip, gzip), by their signature: their members are then
//      recognised like inputs of their own;
//   3. containers that convert into a bare image, by their signature;
//   4. variants of the bare images, by extension code and exact size;
// and an input that matches no row is read as a file holding the story in
// one piece.  A new format is one source file and one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/core/convert.h"
#include "extract/core/core.h"

// One reader of the core's protocol: what the transcript calls its images
// and its entry point.  count is the number of images in slots 0 to count-1
// of the extraction.
struct ImageReader {
    ImageType type;
    const char* type_line;  // printed after "Input type is "
    void (*extract)(Extraction& x, int count);
};

enum class Wrapper { none, zip, gzip };

struct ImageKind {
    const char* name;             // "2MG image": for the transcript and the manual
    const ImageReader* reader;    // null for a wrapper
    const char* codes;            // extension codes ("IMG IMA"), null: any name
    std::int64_t sizes[8];        // exact sizes, 0 ends the list; none: any size
    const char* magic;            // signature at the first byte, null: none
    std::size_t magic_length;
    ImageConverter convert;       // null: the reader takes the input as it is
    Wrapper wrapper;
    // The largest input of the kind that is read whole into memory to be
    // converted; a larger one is refused.  Flux dumps run to tens of MB.
    std::size_t size_limit = container_size_limit;
};

extern const ImageKind image_kinds[];
extern const int image_kind_count;
extern const ImageReader generic_reader;
extern const ImageReader ibm_drive_reader;

// The first three characters of the name's last extension, upper-cased
// ("" when the name has no dot).  code must hold 4 bytes.
void extension_code(const char* name, char code[4]);

// Bytes of an input's start that recognition looks at.
constexpr std::size_t kind_head_length = 64;

// The row that takes an input of this name, size and first bytes (head holds
// min(size, kind_head_length) of them), or null for a file read in one piece.
const ImageKind* recognise_image(const char* name, std::int64_t size, const std::uint8_t* head,
                                 std::size_t head_length);

// The first row of that name, null when there is none.
const ImageKind* image_kind_named(const char* name);

// pelfry --help: what it does, its command lines and the kinds of this table
// (the rows of one name together), ending in a line break (extract/core/help.cpp).
std::string pelfry_help_text(const ImageKind* kinds, int count);
// The text for image_kinds on standard output.
void print_pelfry_help();
