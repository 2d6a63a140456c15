// Entry points of pelfry's disk image readers, one source per machine, and
// the little that two of them share.  Every reader takes the extraction it
// works for and the number of images given, finds them in x.image_files /
// x.image_info (extraction.h), and keeps all its other state inside one
// call; a temporary stream of its own goes into x's scratch slot.
#pragma once

#include "extract/filesystems/filesystem.h"
#include "extract/layouts/c64_zones.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Extraction;  // extract/extraction/extraction.h

// generic.cpp: a file that holds the story in one piece.
void extract_generic(Extraction& x, int count);
void extract_apple(Extraction& x, int count);  // apple2.cpp: the dispatcher over the three layouts below
void extract_atari(Extraction& x, int count);  // atari.cpp
void extract_c64(Extraction& x, int count);    // c64.cpp
void extract_cpc(Extraction& x, int count);    // cpc.cpp
void extract_oric(Extraction& x, int count);   // oric.cpp
void extract_amiga(Extraction& x, int count);  // amiga.cpp
// ibm_drive.cpp: a raw volume, from a drive (x.image_files[0] null, the
// drive named by x.image_info[0].name, "a:") or from an image file in slot 0.
void extract_ibm_drive(Extraction& x, int count);

// ------------------------------------------------------------- Apple II --

// The three layouts that extract_apple() chooses between.
void extract_apple_dsk(Extraction& x);                  // apple2.cpp: one sector image
void extract_apple_dsk_nib(Extraction& x);              // apple2_nib.cpp: a sector image and a nibble image
void extract_apple_multi_disk(Extraction& x, int count);  // apple2_multi.cpp: four or five sector images
// Decodes the nibble image in slot 1 into a temporary stream of 256-byte
// sectors, x's scratch stream (apple2_nib.cpp); the tests call it in-process
// to look at the decoded side and at the temporary file's life.
void convert_nib_image(Extraction& x);

// A sector image's sector order: the k-th character names, as a hex digit,
// the slot of a track that holds the track's sector k.
extern const char* const scheme_physical;  // "0123456789ABCDEF"
extern const char* const scheme_dos;       // "0DB97531ECA8642F"
extern const char* const scheme_prodos;    // "0EDCBA987654321F"
// The byte offset in a sector image of sector n (track n / 16) under the
// scheme; n is not bounded by the disk's 560 sectors.
std::int32_t interleave_offset(const char* scheme, std::int32_t n);

// apple2_13.cpp: a 13-sector disk image (slot 0), the story found at the
// best header at a sector start and copied in logical or physical sector
// order, whichever gives a good checksum.
void extract_apple13(Extraction& x, int count);
// Reads the 13-sector image in the slot (its size apple13_image_bytes).
void read_apple13_image(Extraction& x, int image);
// A nibble image of 35 tracks of 6656 disk bytes whose tracks hold 13-sector
// fields, decoded into the 13-sector image; false (out untouched but for
// scratch) when 13-sector fields are not most of what the tracks hold.
struct ConvertOutput;
bool convert_nibble_13(const std::uint8_t* nib, std::size_t size, ConvertOutput& out);

// ----------------------------------------------------------- Commodore 64 --

// c64_sectors_in_track: extract/layouts/c64_zones.h.

// ------------------------------------------------------ file systems --

// The order of the image a lister takes, from the slot's: as it is; ProDOS
// block order from an Apple II slot in DOS order; each track's sectors by
// their id from a standard CPC DSK.
// their id from a standard CPC DSK; RT-11's logical order from an RX image
// in physical order (taken only when the slot as it is holds no RT-11
// volume).
enum class FileSystemView { plain, prodos_from_dos, cpc_dsk, rx_physical };

struct ImageDamage;
struct FileSystemPath {
    FileSystem fs;
    FileSystemView view;
    // The damage the slot itself records (a D71's or D81's error bytes),
    // for the slots no converter has marked; null: none.
    void (*damage)(const std::uint8_t* image, std::size_t size, std::vector<ImageDamage>& out) = nullptr;
};

// The file systems a machine's disks carry, tried in order.
struct FileSystemSet {
    const FileSystemPath* paths = nullptr;
    int count = 0;
};

template <int N>
constexpr FileSystemSet file_system_set(const FileSystemPath (&paths)[N])
{
    return FileSystemSet{paths, N};
}

// Lists the images through the file systems, chooses the story among their
// files and copies it through the file's runs, after the line
// `Reading the story from the file "NAME" of the FAT file system.`;
// "Could not find story header" when no file is a story.
void extract_through_file_system(Extraction& x, int count, FileSystemSet which);
// Runs the machine's reader with its transcript and story held back; when
// it finds no story or a bad checksum and a file of the file systems gives
// a story with a good checksum, that story is read instead, else the
// reader's result stands exactly as it would alone.
void extract_with_file_system_fallback(Extraction& x, int count, void (*reader)(Extraction&, int),
                                       FileSystemSet which);
// The story as a file of the file systems; else searched for in one piece
// over the images (a story a disk's own booter keeps in its sectors).
void extract_through_file_system_or_search(Extraction& x, int count, FileSystemSet which);
// Warns of each TI-99/4A image whose volume information block gives
// another count of sectors than the image holds.
void warn_of_ti_volume_size(Extraction& x, int count);
// Whether a bare image (sectors in logical order) holds a TRSDOS-family
// directory: how an ImageDisk of a TRS-80 disk is told from a PC one.
bool trs80_volume(const std::uint8_t* image, std::size_t size);
// The same for one image slot (the scratch slot too) and a reader of that
// slot; it may run inside another reader's fallback.
void read_slot_with_file_system_fallback(Extraction& x, int image, void (*reader)(Extraction&, int),
                                         FileSystemSet which);
