// The catalogue form of tallique: one row per story (per file, or per story
// member of a zip archive), with the story's IFID, its game for Infocom's
// own releases and the MD5 of its bytes; written as TSV, JSON Lines or CSV
// (catalogue/listing.h), or as one iFiction document (catalogue/ifiction.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "catalogue/ifiction.h"
#include "catalogue/listing.h"
#include "rename/story_scan.h"

// What one input file, or one member of a zip archive, gave.
struct CatalogueEntry {
    std::string file;              // the path as given or as found in a folder
    bool loaded = false;
    bool from_zip = false;
    std::string member;            // the zip member the story came from
    std::uint32_t size = 0;        // the bytes loaded
    std::uint8_t header[story_header_size] = {};
    StoryVerdict verdict;
    bool brand_found = false;
    std::string brand;
    bool disk_image = false;       // an image (or archive of images) pelfry reads
    std::string md5;               // of the bytes loaded; "" when not taken
};

// file member version release serial length size verdict ifid game md5
extern const Columns catalogue_columns;

// "good", "bad checksum", "bad length", "bad version", "unknown checksum"
// (the header gives no length), "disk image" or "not loaded".
const char* catalogue_verdict(const CatalogueEntry& entry);

// The IFID by the Treaty of Babel (catalogue/ifid.h); "" for none.
std::string catalogue_ifid(const CatalogueEntry& entry);

// The serial as shown: the six bytes, each one that is not printable as '?'.
std::string shown_serial(const std::uint8_t* serial);

// The row of an entry, one field per column.
Row catalogue_row(const CatalogueEntry& entry);

// The entry's story for the iFiction document; false when it has none (not
// loaded, no valid version, a disk image).
bool catalogue_story(const CatalogueEntry& entry, IfictionStory& story);

// Whether pelfry's table of kinds takes an input of this name, size and
// first bytes as a disk image (wrappers are not images themselves).
bool pelfry_image(const char* name, std::int64_t size, const std::uint8_t* head,
                  std::size_t head_length);
// Whether a gzip stream (the open file, of size bytes) holds what pelfry
// takes as a disk image: the stream's name without ".gz" (".adz" is a
// gzipped ".adf"), its size from the stream's trailer, its first bytes.
// The file is left where it was.
bool gzip_holds_image(std::FILE* file, const char* name, std::int64_t size);
