// pelfry over a whole collection:
//   pelfry -l [-r] [--json | --ifiction] PATH...    what each set gives
//   pelfry --all [-r] [-j N] [--json] -o OUTDIR PATH...   every story written
// The files met are grouped into sets (sets.h), each set is read by one
// extraction per order tried, several sets at once, and the rows and files
// come out in the sets' order, whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/extraction/extraction.h"

struct CollectionOptions {
    bool write = false;    // --all
    bool recurse = false;  // -r
    bool json = false;     // --json
    bool ifiction = false; // -l --ifiction: one iFiction document instead of the rows
    bool report = false;   // --report: report.html beside the catalogue, with the sets' maps
    unsigned jobs = 0;     // -j N; 0: the processors the process may use
    std::string outdir;    // -o
    std::vector<std::string> paths;
};

// One set as planned from the walk: its images in the order to read first.
struct PlannedSet {
    std::string name;  // the set column
    std::string base;  // the name for a story of no known game
    std::vector<std::string> images;  // paths; for an archive the archive alone
    bool archive = false;             // a zip or gzip: its members are the images
    bool zip = false;
    bool unreadable_folder = false;
    // A file of no kind (read in one piece): it may be a drive of many
    // files, or hold several stories to carve.
    bool whole_file = false;
    bool too_short = false;  // no image, no archive, shorter than a story header
};

// One reading of a set, as the catalogue shows it.
struct SetReading {
    std::string name;
    std::string base;
    std::string images;  // "a.dsk + b.dsk", "game.zip:Disk 1.dsk"
    ExtractionResult result;
    // A story of no known game is titled base itself (a group's common name,
    // its disk markers off already; a carved story's FILE@OFFSET), else base
    // without the disk marker of its one image ("Harbour Lights (Disk 1 of 2)").
    bool base_is_title = false;
};

// The readings of one set: usually one; one per image when the first image
// alone gave a good story.  Pure apart from reading the images.  With
// keep_maps each reading keeps its images' sector maps.
std::vector<SetReading> read_set(const PlannedSet& set, bool keep_maps = false);

// The sets of a walk, kept small until each is read (a collection of many
// thousand sets is held as its paths and a few bytes a set): every path
// met once in one block of text, and for each set the places of its name
// and images there.  planned_set makes set i whole.
struct Plan {
    std::string text;  // the paths met and the groups' names, each ended by '\0'
    std::vector<std::size_t> images;  // offsets in text of the sets' images, set after set
    struct Set {
        std::size_t name = 0;   // offset in text of the set column
        std::size_t first = 0;  // its images: images[first, first + count)
        std::size_t count = 0;
        std::uint8_t flags = 0;   // plan_* below
    };
    std::vector<Set> sets;
};
constexpr std::uint8_t plan_group = 1, plan_archive = 2, plan_zip = 4, plan_unreadable_folder = 8,
                       plan_whole_file = 16, plan_too_short = 32;
PlannedSet planned_set(const Plan& plan, std::size_t i);

// The sets of the paths, in order (the walk, the grouping); outdir_skip, when
// not empty, names a folder whose entries are passed over.  threads read the
// files' first bytes (the walk itself is one thread's).
Plan plan_collection(const std::vector<std::string>& paths, bool recurse, const std::string& outdir_skip,
                     unsigned threads = 1);
// The same, every set made whole.
std::vector<PlannedSet> plan_sets(const std::vector<std::string>& paths, bool recurse,
                                  const std::string& outdir_skip, unsigned threads = 1);

// Reads the collection the options name, printing its rows (and with
// options.write writing its stories and catalogue into options.outdir).
// The process's exit status: 0 when no set is "bad checksum" or "error".
int run_collection(CollectionOptions options);
