// Pelfry's driver: command line, typing of the inputs by extension and exact
// size, dispatch to one reader, the stream tables, the error reporters and
// the generic extraction of a story stored in one piece.

#include <cstdlib>
#include <cstring>

#include "extract/core/core.h"
#include "extract/core/image_kinds.h"
#include "extract/core/inputs.h"
#include "extract/images/readers.h"
#include "platform/files.h"
#include "platform/options.h"
#include "platform/volume.h"

std::FILE* image_files[max_images];
ImageInfo image_info[max_images];
std::FILE* output_file;

namespace {

[[noreturn]] void default_exit(int status) { std::exit(status); }

ExitHandler exit_handler = default_exit;

const char* const usage_text =
    "\n"
    "Pelfry V1.2 -- extract Infocom story files\n"
    "\n"
    "Pelfry extracts Infocom story files (aka Z-code) from\n"
    "\n"
    "- Amstrad CPC disk images [.DSK]\n"
    "- Apple ][ disk images [.DSK, .NIB]\n"
    "- Atari 800/XL/XE disk images [.ATR]\n"
    "- Commodore 64/128 disk images [.D64]\n"
    "- Commodore Amiga ADF format (only Deadline so far) [.ADF]\n"
    "- IBM PC bootable disks (MS-DOS version only)\n"
    "- Oric disk images (after conversion through Fluxmill) [.DSK]\n"
    "- any file if the Z-code is stored in one piece\n"
    "\n"
    "Usage: pelfry input-file-1 [input-file-2...] output-file\n"
    "       pelfry drive: output-file";

bool is_drive_form(const char* arg)
{
    return std::strlen(arg) == 2 && arg[1] == ':';
}

} // namespace

void set_exit_handler(ExitHandler handler)
{
    exit_handler = handler != nullptr ? handler : default_exit;
}

void pelfry_exit(int status)
{
    std::fflush(stdout);
    exit_handler(status);
    std::abort();  // an exit handler must not return
}

void close_all_files()
{
    for (std::FILE*& f : image_files) {
        if (f != nullptr) std::fclose(f);
        f = nullptr;
    }
    if (output_file != nullptr) std::fclose(output_file);
    output_file = nullptr;
    for (std::vector<ImageDamage>& spans : image_damage) spans.clear();
}

void fatal(const char* message)
{
    close_all_files();
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", message);
    pelfry_exit(1);
}

void report_error(const char* message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", message);
}

void seek_image(int image, std::int64_t offset)
{
    if (offset < 0 || !platform_seek(image_files[image], offset, SEEK_SET))
        fatal("Cannot read input file");
}

void read_image(int image, std::int64_t offset, void* buffer, std::int32_t length)
{
    seek_image(image, offset);
    if (length > 0 &&
        std::fread(buffer, static_cast<std::size_t>(length), 1, image_files[image]) != 1)
        fatal("Cannot read input file");
}

void extract_generic(int count)
{
    if (count >= 2) fatal("Too many disk image files for generic extraction");

    std::int64_t start = -1;
    if (check_story_header(0, 0)) {
        start = 0;
    } else {
        // Offset 0 was just refused, and offering it again changes nothing,
        // so the scan may begin at 1.
        std::int64_t last = image_info[0].size - 65;
        if (last >= 1) start = scan_story_headers(0, 1, last);
    }
    if (start < 0) start = 0;  // begin_story reports that nothing was found

    begin_story(image_info[0].size - start);
    seek_image(0, start);
    while (story_remaining > 0) copy_story_block(0);
    report_checksum();
}

void reset_pelfry_state()
{
    close_all_files();
    for (ImageInfo& info : image_info) info = ImageInfo{nullptr, 0};
    std::memset(&best_header, 0, sizeof best_header);
    best_score = 0;
    story_remaining = 0;
    story_checksum = 0;
    length_known = false;
}

int pelfry_main(int argc, char** argv)
{
    // --help and --version answer at once; "--" lets a file named "--help" be given.
    switch (take_leading_option(argc, argv)) {
    case LeadingOption::help: print_pelfry_help(); pelfry_exit(0);
    case LeadingOption::version: print_version("pelfry"); pelfry_exit(0);
    case LeadingOption::operands: break;
    }
    if (argc < 3) {
        std::printf("%s\n", usage_text);
        pelfry_exit(1);
    }

    int count = argc - 2;
    if (count > max_images) fatal("Too many arguments");

    const char* output_name = argv[argc - 1];
    const ImageReader* reader = nullptr;

    if (count == 1 && is_drive_form(argv[1])) {
        reader = &ibm_drive_reader;
        image_info[0].name = argv[1];
        char drive = argv[1][0];
        if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
        const char* device = volume_device_path(drive);
        if (device != nullptr && path_names_device(device, output_name))
            fatal("Output file is one of the input files");
    } else {
        const ImageKind* kinds[max_images] = {};
        for (int i = 0; i < count; ++i) {
            image_info[i].name = argv[1 + i];
            image_files[i] = std::fopen(argv[1 + i], "rb");
            if (image_files[i] == nullptr) fatal("Cannot open disk image");
            // A folder opens like a file on some systems but holds no image.
            if (stream_is_directory(image_files[i])) fatal("Cannot open disk image");
            const std::int64_t size = measure_slot(i);
            kinds[i] = recognise_slot(i, size);
            // A file read in one piece under a name without a dot keeps no
            // size, and so is offered only at its first byte.
            const bool has_dot = std::strchr(image_info[i].name, '.') != nullptr;
            image_info[i].size = size >= 0 && (kinds[i] != nullptr || has_dot) ? size : 0;
            // A wrapper's kind is known only when it is unwrapped.
            if (kinds[i] != nullptr && kinds[i]->wrapper != Wrapper::none) continue;
            const ImageReader* r = kinds[i] != nullptr ? kinds[i]->reader : &generic_reader;
            if (reader != nullptr && r->type != reader->type) fatal("Disk images have different types");
            reader = r;
        }
        // "wb" would truncate an input named again as the output before it
        // is read.
        for (int i = 0; i < count; ++i)
            if (stream_is_file(image_files[i], output_name))
                fatal("Output file is one of the input files");

        count = prepare_images(count, kinds);
        reader = kinds[0] != nullptr ? kinds[0]->reader : &generic_reader;
        for (int i = 1; i < count; ++i) {
            const ImageReader* r = kinds[i] != nullptr ? kinds[i]->reader : &generic_reader;
            if (r->type != reader->type) fatal("Disk images have different types");
        }
    }

    output_file = std::fopen(output_name, "wb");
    if (output_file == nullptr) fatal("Cannot open output file");

    std::printf("Input type is %s", reader->type_line);
    reader->extract(count);

    // The last blocks may still sit in the stream's buffer: a full disk shows
    // only when they are flushed, and must not be reported as success.
    std::FILE* out = output_file;
    output_file = nullptr;
    if (std::fclose(out) != 0) fatal("Cannot write output file");
    close_all_files();
    std::printf("Operation successful.\n");
    pelfry_exit(0);
}
