// The command line of pelfry's collection forms, after "-l" or "--all":
//   pelfry -l [-r] [--json | --ifiction] PATH...
//   pelfry --all [-r] [-j N] [--json] -o OUTDIR PATH...

#include "pelfry/collection_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/collection/collection.h"

namespace {

const char* const collection_usage =
    "Usage: pelfry -l [-r] [--json | --ifiction] PATH...\n"
    "       pelfry --all [-r] [-j N] [--json] -o OUTDIR PATH...";

int usage()
{
    std::printf("%s\n", collection_usage);
    return 1;
}

} // namespace

int collection_main(int argc, char** argv)
{
    CollectionOptions options;
    options.write = std::strcmp(argv[0], "--all") == 0;
    int i = 1;
    bool have_outdir = false;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (a[0] != '-' || a[1] == '\0') break;
        if (std::strcmp(a, "-r") == 0) options.recurse = true;
        else if (std::strcmp(a, "--json") == 0) options.json = true;
        else if (!options.write && std::strcmp(a, "--ifiction") == 0) options.ifiction = true;
        else if (options.write && std::strcmp(a, "--report") == 0) options.report = true;
        else if (options.write && std::strcmp(a, "-o") == 0 && i + 1 < argc) {
            options.outdir = argv[++i];
            have_outdir = true;
        } else if (options.write && std::strcmp(a, "-j") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || n == 0 || n > 1024) return usage();
            options.jobs = static_cast<unsigned>(n);
        } else {
            return usage();
        }
    }
    // One form of the listing: the rows in JSON, or the iFiction document.
    if (options.json && options.ifiction) return usage();
    for (; i < argc; ++i) options.paths.emplace_back(argv[i]);
    if (options.write && !options.paths.empty() && (!have_outdir || options.outdir.empty())) {
        std::fprintf(stderr, "Error: --all needs -o OUTDIR, the folder the stories are written into\n");
        return usage();
    }
    if (options.paths.empty() || (options.write && (!have_outdir || options.outdir.empty())))
        return usage();
    return run_collection(options);
}
