// Writes the mixed collection of the collection tests (or the demo's
// smaller one) into a folder:
//
//     make_collection [--demo] STORY OUT_DIR
//     make_collection --bench SETS OUT_DIR MANIFEST
//     make_collection --flux DUMPS STORY OUT_DIR   (the mixed one and flux dumps)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "support/collection_writer.h"
#include "support/inform.h"

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--bench") == 0) {
        try {
            write_bench_collection(argv[3], std::atoi(argv[2]), argv[4]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "make_collection: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--flux") == 0) {
        try {
            write_flux_collection(argv[4], load_story_file(argv[3]), std::atoi(argv[2]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "make_collection: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    const bool demo = argc == 4 && std::strcmp(argv[1], "--demo") == 0;
    if (argc != 3 && !demo) {
        std::fprintf(stderr, "usage: make_collection [--demo] STORY OUT_DIR\n");
        return 2;
    }
    try {
        const Bytes story = load_story_file(argv[argc - 2]);
        if (demo) write_demo_collection(argv[argc - 1], story);
        else write_mixed_collection(argv[argc - 1], story);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_collection: %s\n", e.what());
        return 1;
    }
    return 0;
}
