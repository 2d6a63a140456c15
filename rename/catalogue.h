// The catalogue form of tallique: one line per file, as TSV or as JSON, with
// the story's IFID and, for Infocom's own releases, the game.
#pragma once

#include <cstdint>
#include <string>

#include "rename/story_scan.h"

// What one input file gave.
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
};

// The header line of the TSV form, with its line end.
extern const char catalogue_tsv_header[];

// "good", "bad checksum", "bad length", "bad version", "unknown checksum"
// (the header gives no length) or "not loaded".
const char* catalogue_verdict(const CatalogueEntry& entry);

// The IFID by the Treaty of Babel's rule for the Z-code stories of the
// 1980s: "ZCODE-" release "-" serial, each character of the serial that is
// not a letter or digit written as '-', then "-" and the header's checksum in
// four upper-case hexadecimal digits when the serial starts with a digit
// other than 8 and is not 000000, 999999 or ------.  A brand in the story
// ("UUID://...//") takes the legacy IFID's place where the serial allows one.
std::string legacy_ifid(unsigned release, const std::uint8_t* serial, unsigned checksum);
std::string catalogue_ifid(const CatalogueEntry& entry);  // "" for none

// The serial as shown: the six bytes, each one that is not printable as '?'.
std::string shown_serial(const std::uint8_t* serial);

// TSV field text: tab, line feed and backslash as \t, \n and \\.
std::string tsv_escape(const std::string& text);
// A JSON string, quotes included, valid whatever the bytes: well-formed
// UTF-8 passes as it is; every byte that is not part of a well-formed UTF-8
// sequence becomes U+FFFD (written \ufffd); control characters, the quote
// and the backslash are escaped.
std::string json_string(const std::string& text);

// One catalogue line of each form, with its line end.
std::string catalogue_tsv_line(const CatalogueEntry& entry);
std::string catalogue_json_line(const CatalogueEntry& entry);
