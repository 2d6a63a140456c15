// The in-process entry points shared by the fuzz targets and by the corpus
// replay of the normal test run: each takes one input, turns it into the
// files a program expects, runs the program's main on them with its console
// silenced, and removes every file again.  A fatal error of pelfry comes
// back here as an exception, so one process can run any number of inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Pelfry.  The first byte of the input chooses the kind of image (see
// pelfry_kinds in fuzz_entry.cpp; a few kinds run one decoder in-process
// instead of pelfry, such as a file system lister); its top bit chooses how
// the rest is laid out:
//   clear: the rest is the image (several images one after another), cut or
//          padded with zero bytes to the kind's exact sizes (for the IBM
//          drive kind: the volume from byte 24576 on, see fuzz_entry.cpp);
//   set:   the rest is a list of patches on all-zero images, applied in
//          order, each 3 bytes offset (big-endian, over the images one after
//          another) and 2 bytes length, then either that many bytes, or,
//          when the length's top bit is set, 3 bytes of an offset to copy
//          the (length less that bit) bytes from.  This keeps seeds made
//          from whole disk images a few KiB small.
void fuzz_pelfry(const std::uint8_t* data, std::size_t size);

// Tallique on the input as a file: once with -i, in each form of the
// catalogue, once renaming it; and the catalogue writers over the input's
// bytes as names.
void fuzz_tallique(const std::uint8_t* data, std::size_t size);

// Fluxmill on the input as its MFM image, writing to a fresh output path.
void fuzz_fluxmill(const std::uint8_t* data, std::size_t size);

// The flux file sources, in-process: the first byte chooses the parser
// (SCP, A2R, KryoFlux stream, HFE, MFI, WOZ flux tracks; see
// flux_parsers in fuzz_entry.cpp), the rest is the file; what it gives goes
// through the PLL and every codec.
void fuzz_flux(const std::uint8_t* data, std::size_t size);

// The collection forms.  The first byte's low bit chooses:
//   clear: the rest, cut at each line feed, is a list of paths: they are
//          grouped into sets and each is given a disk marker and a story
//          file name, aborting where a group or a name breaks its rules;
//   set:   pelfry -l (and -l --json) over a folder of one to five files
//          named from a table of disk markers and kinds (the second byte
//          and the next ones choose), the rest of the input split among
//          them, each padded or cut to its kind's size.
void fuzz_collection(const std::uint8_t* data, std::size_t size);
