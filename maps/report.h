// The collection's report: one self-contained HTML page (its style and a
// small script inline, nothing fetched, readable from file://) with the
// catalogue as a table (the catalogue file's columns and rows) that sorts
// by a click on a column's header and is filtered by a text box; under each
// row, folded until the row is opened, the sector maps of the images it was
// read from (the SVG pelfry --map draws, kept gzip-compressed in the page
// and unfolded by the script); the duplicates (the rows that gave the same
// story, with the one file written); and a summary at the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/listing.h"
#include "extract/media/sector_map.h"
#include "maps/svg_map.h"

// One row of the catalogue with what the report shows of it.
struct ReportRow {
    Row row;                // the catalogue's fields, in its columns
    std::string md5;        // of the story, empty without one
    std::string output;     // the file written (or reused), empty: none
    std::string maps;       // report_maps() of its images, empty: none drawn
};

// The counts at the top: the run's summary (the collection's own tally).
struct ReportSummary {
    std::size_t sets = 0;
    std::size_t stories = 0;     // written (found, with -l)
    std::size_t duplicates = 0;  // the same story bytes met again
    std::size_t no_story = 0;
    std::size_t damaged = 0;     // a bad checksum, or damaged stretches under the story
    std::size_t errors = 0;
};

// A reading's maps as the page keeps them: the SVG of svg_element,
// gzip-compressed, in base64.  Made by the thread that read the set, so
// that only the compressed text waits for the page.
std::string report_maps(const std::vector<ImageMap>& maps, const MapStory& story);

// The whole page.  Each row's maps are let go once written into it, so
// that the page and the maps are not held twice.
std::vector<std::uint8_t> report_page(const Columns& columns, std::vector<ReportRow>& rows,
                                      const ReportSummary& summary);
