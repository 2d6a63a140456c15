// pelfry over a whole collection:
//   pelfry -l [-r] [--json | --ifiction] PATH...    what each set gives
//   pelfry --all [-r] [-j N] [--json] -o OUTDIR PATH...   every story written
// The files met are grouped into sets (sets.h), each set is read by one
// extraction per order tried, several sets at once, and the rows and files
// come out in the sets' order, whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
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

// The sets of a walk, written one record after another as they are formed
// into a nameless temporary file (in memory where none can be made) and
// read back in the same order, one at a time, as the run takes them: the
// run holds no list of a collection's paths while it reads.
struct Plan {
    std::size_t count = 0;  // sets
    std::FILE* file = nullptr;
    std::size_t in_file = 0, read_from_file = 0;  // bytes
    std::string kept;     // the records after those in the file
    std::size_t at = 0;   // the next record's place in kept
    bool failed = false;  // the file takes no more: the rest stays in kept

    Plan() = default;
    Plan(Plan&& o) noexcept
        : count(o.count), file(std::exchange(o.file, nullptr)), in_file(o.in_file), read_from_file(o.read_from_file),
          kept(std::move(o.kept)), at(o.at), failed(o.failed)
    {
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    ~Plan();
    void add(std::uint8_t flags, const std::string& name, const std::vector<const char*>& images);
    void start_reading();
    bool read(char* to, std::size_t n);
    bool number(std::size_t& n);
    bool text(std::string& t);
};
constexpr std::uint8_t plan_group = 1, plan_archive = 2, plan_zip = 4, plan_unreadable_folder = 8,
                       plan_whole_file = 16, plan_too_short = 32;
// The next set of the plan, in order; false after the last.
bool next_planned_set(Plan& plan, PlannedSet& set);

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
