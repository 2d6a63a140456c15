// pelfry's classic command line over run_extraction, and the collection
// forms (-l, --all) handed to their own command line.  Every way out goes
// through pelfry_exit, so that tests and fuzz targets can run it in-process.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/extraction/extraction.h"
#include "pelfry/collection_main.h"
#include "pelfry/map_main.h"
#include "pelfry/pelfry.h"
#include "platform/options.h"
#include "platform/process.h"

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

// What a mapped input that another process shortens while it is read ends
// the run with (platform_guard_mapped_reads): the read error with its reason.
namespace {

const std::string& shortened_input_words()
{
    static const std::string words = std::string("Error: ") + failure_text(Failure::cannot_read_input) +
                                     "\n  an input file was shortened while it was read\n";
    return words;
}

} // namespace

int pelfry_main(int argc, char** argv)
{
    // A whole collection: options only as the first argument, so that every
    // classic command line keeps its meaning.  Its failures end with 2.
    if (argc >= 2 && (std::strcmp(argv[1], "-l") == 0 || std::strcmp(argv[1], "--all") == 0)) {
        platform_guard_mapped_reads(shortened_input_words().c_str(), 2);
        pelfry_exit(collection_main(argc - 1, argv + 1));
    }
    platform_guard_mapped_reads(shortened_input_words().c_str(), 1);
    // The sector map of one game's images, drawn instead of written.
    if (argc >= 2 && std::strcmp(argv[1], "--map") == 0) pelfry_exit(map_main(argc - 1, argv + 1));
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

    const std::vector<std::string> inputs(argv + 1, argv + argc - 1);
    ExtractionOptions options;
    options.output_path = argv[argc - 1];
    const ExtractionResult result = run_extraction(inputs, options);
    if (result.verdict == Verdict::no_story || result.verdict == Verdict::error) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: %s\n", result.message.c_str());
        for (const std::string& line : result.about) std::fprintf(stderr, "%s\n", line.c_str());
        pelfry_exit(1);
    }
    pelfry_exit(0);
}
