// fluxmill: turns an Oric disk image in the MFM track format ("MFM_DISK")
// into a plain sector image that pelfry's Oric reader takes.
//
// The track image holds the bytes of every recorded track as the floppy
// controller delivers them, one track after another behind a 256-byte header.
// The address marks therefore stand in the stream as plain byte values:
//
//   ID field    0xFE, track, side, sector, size code N, two check bytes
//   data field  0xFB, N x 256 data bytes, two check bytes
//
// Between them lie gaps of 0x4E and the sync bytes (0x00, 0xA1).  We walk the
// whole file as one stream, never minding where a track ends, look only at the
// mark values, report every sector and append its data to the output in the
// order the data fields lie in the input.  Check bytes are printed as
// recorded, never computed.
//
// Everything goes to standard output.  The input is read once, byte by byte,
// through its stdio buffer; the output is written the same way.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/create.h"
#include "platform/files.h"
#include "platform/options.h"
#include "platform/system_reason.h"

#ifndef SUITE_VERSION
#error "SUITE_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

const char* const usage_text =
    "Fluxmill [MFM_DISK] [Output]\nno options, use at your own risk blah blah\n";

const char* const help_text =
    "fluxmill " SUITE_VERSION " -- turn an Oric MFM track image into a plain sector image\n"
    "\n"
    "Usage: fluxmill mfm-image output\n"
    "       fluxmill --help | --version\n"
    "\n"
    "Reads a disk image in the MFM track format (its first bytes \"MFM_DISK\"),\n"
    "reports every sector it finds on standard output, and writes the sectors'\n"
    "data, in the order they lie on the disk, to output: a sector image that\n"
    "pelfry reads as an Oric disk image.\n"
    "\n"
    "It never overwrites: output must not exist yet (whatever stands there, a\n"
    "link included, is left as it is).\n"
    "\n"
    "Exit status: 0 when the image was converted, also when the conversion ended\n"
    "early at a damaged track (the sectors found so far stay in output); 1 when\n"
    "fewer than two arguments are given, the input cannot be opened or is no MFM\n"
    "image, or output exists, cannot be created or cannot be written.\n";

constexpr int mfm_header_size = 256;
constexpr char mfm_magic[8] = {'M', 'F', 'M', '_', 'D', 'I', 'S', 'K'};
constexpr int mfm_side_count_offset = 8;    // low byte of the LE32 side count
constexpr int mfm_track_count_offset = 12;  // low byte of the LE32 track count

constexpr int id_address_mark = 0xFE;
constexpr int data_address_mark = 0xFB;
constexpr int gap_filler = 0x4E;

// No sector search may take more steps than this before its data mark: it
// covers a sector's trailing check bytes and gap, a track end and the next
// track's start with room to spare.
constexpr unsigned step_limit = 976;

constexpr unsigned sector_unit = 256;  // a sector holds N x 256 bytes

// Bytes consumed from the input so far: the position printed by the mark
// messages.  Counted here rather than asked of the stream, which may not be
// able to tell (a pipe).
std::uint64_t input_position;

int read_byte(std::FILE* in)
{
    int c = std::getc(in);
    if (c != EOF) ++input_position;
    return c;
}

// A byte of an ID field; one that lies beyond the end of the file reads as 0,
// and the next step of the search then meets the end of the file.
unsigned read_field_byte(std::FILE* in)
{
    int c = read_byte(in);
    return c == EOF ? 0u : static_cast<unsigned>(c);
}

bool check_mfm_header(std::FILE* in)
{
    // A header shorter than 13 bytes shows 0 for what is missing.
    std::uint8_t header[mfm_header_size] = {};
    int got = 0;
    while (got < mfm_header_size) {
        int c = read_byte(in);
        if (c == EOF) break;
        header[got++] = static_cast<std::uint8_t>(c);
    }
    if (got < static_cast<int>(sizeof mfm_magic) ||
        std::memcmp(header, mfm_magic, sizeof mfm_magic) != 0)
        return false;
    std::printf("ID okay, %02X %02X\n", unsigned{header[mfm_side_count_offset]},
                unsigned{header[mfm_track_count_offset]});
    return true;
}

// Finds the next sector's data mark and returns the size code N of the ID
// field in front of it, the stream standing on the first data byte; 0 when
// the search ends (end of file, the step limit, or a size code of 0).
unsigned find_next_sector(std::FILE* in)
{
    bool id_found = false;
    unsigned steps = 0;  // from the start of this search, not reset by an ID field
    unsigned size_code = 0;

    for (;;) {
        int c = read_byte(in);
        if (c == EOF) {
            std::printf("EOF\n");
            return 0;
        }
        if (id_found) {
            if (c == data_address_mark) {
                // The sector's report goes on in the next sector's line.
                std::printf("Header %03u bytes ", steps);
                return size_code;
            }
            if (c == id_address_mark) {
                // A second ID field before any data mark: the sector had a
                // deleted data mark (or none).  We keep the first ID field and
                // take the next data mark with its size code.
                std::printf("\nFound deleted data mark at %llu\n",
                            static_cast<unsigned long long>(input_position));
            }
        } else if (c == id_address_mark) {
            id_found = true;
            unsigned track = read_field_byte(in);
            unsigned side = read_field_byte(in);
            unsigned sector = read_field_byte(in);
            unsigned n = read_field_byte(in);
            if (side == gap_filler && sector == gap_filler && n == gap_filler) {
                // An 0xFE among gap bytes (a check byte, say) marks nothing.
                std::printf("\nFound fake data mark at %llX, ignoring\n",
                            static_cast<unsigned long long>(input_position - 5));
                id_found = false;
            } else {
                size_code = n;
                std::printf("Track %u, Side %u, Sector %u, N=%u", track, side, sector, n);
                unsigned high = read_field_byte(in);
                unsigned low = read_field_byte(in);
                std::printf(" Checksum %04X\n", high * 256 + low);
            }
        }
        if (++steps == step_limit) {
            std::printf("\nHeader not found within %u bytes\n", step_limit);
            return 0;
        }
    }
}

enum class CopyEnd { complete, input_ended, write_failed };

// Copies count bytes one by one; stops early when the input ends (the bytes
// read until then are written) or the output refuses a byte.
CopyEnd copy_sector_data(std::FILE* in, std::FILE* out, unsigned long count)
{
    for (unsigned long i = 0; i < count; ++i) {
        int c = read_byte(in);
        if (c == EOF) return CopyEnd::input_ended;
        if (std::putc(c, out) == EOF) return CopyEnd::write_failed;
    }
    return CopyEnd::complete;
}

int finish(int status)
{
    std::fflush(stdout);
    return status;
}

// The line that follows an error line on standard error, naming the file
// and the reason: "  disk.mfm: No such file or directory".
void about(const char* file, const char* reason)
{
    std::fflush(stdout);
    std::fprintf(stderr, "  %s: %s\n", file, reason);
}

} // namespace

int fluxmill_main(int argc, char** argv)
{
    switch (take_leading_option(argc, argv)) {
    case LeadingOption::help: std::fputs(help_text, stdout); return finish(0);
    case LeadingOption::version: print_version("fluxmill"); return finish(0);
    case LeadingOption::operands: break;
    }
    if (argc < 3) {
        std::printf("%s", usage_text);
        return finish(1);
    }
    const char* input_path = argv[1];
    const char* output_path = argv[2];
    input_position = 0;

    InputOpen opened;
    errno = 0;
    std::FILE* in = open_input(input_path, opened);
    if (in == nullptr) {
        const int error = errno;
        std::printf("Cannot open %s for input\n", input_path);
        about(input_path, opened == InputOpen::not_a_file ? "not a regular file" : system_reason(error, "cannot be opened").c_str());
        return finish(1);
    }
    std::printf("Opened %s for input\n", input_path);

    if (!check_mfm_header(in)) {
        std::printf("However, it doesn't have the \"MFM_DISK\" header\n");
        about(input_path, stream_is_directory(in) ? "is a folder" : "not an MFM track image");
        std::fclose(in);
        return finish(1);
    }

    // Whatever stands at the output path is left alone: asked about without
    // being opened, then the new file is created exclusively so that one
    // appearing in between is not overwritten either.
    const bool exists = path_entry_exists(output_path);
    errno = 0;
    std::FILE* out = exists ? nullptr : create_new_file(output_path);
    if (out == nullptr) {
        const int error = errno;
        if (exists || error == EEXIST) {
            std::printf("%s already exists, try again Lord Dimwitt!\n", output_path);
            about(output_path, "exists (fluxmill never overwrites a file)");
        } else {
            std::printf("%s failed to open for output\n", output_path);
            about(output_path, system_reason(error, "cannot be opened").c_str());
        }
        std::fclose(in);
        return finish(1);
    }

    // The system's reason of the first write that failed.
    int write_error = 0;
    bool write_failed = false;
    const auto note_failure = [&] {
        if (!write_failed) write_error = errno;
        write_failed = true;
    };
    errno = 0;
    for (;;) {
        unsigned n = find_next_sector(in);
        if (n == 0) break;
        CopyEnd end = copy_sector_data(in, out, static_cast<unsigned long>(n) * sector_unit);
        if (end == CopyEnd::write_failed) note_failure();
        if (end != CopyEnd::complete) break;
    }

    // The sectors written so far stay, whatever ended the conversion.
    if (std::ferror(out)) note_failure();
    errno = 0;
    if (std::fclose(out) != 0) note_failure();
    std::fclose(in);
    if (write_failed) {
        std::printf("Cannot write %s\n", output_path);
        about(output_path, system_reason(write_error, "the write failed").c_str());
        return finish(1);
    }
    return finish(0);
}
