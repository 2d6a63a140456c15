// The known story files of Infocom's releases, by release number and serial:
// the game's name for the catalogue.  The table is built into the program
// from catalogue/data/infocom-releases.tsv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct InfocomRelease {
    unsigned version;    // the Z-machine version of that release
    unsigned release;
    const char* serial;  // six characters, or empty for the earliest files, which have none
    const char* game;
    const char* notes;   // comma-separated, such as "beta" or "solid gold"; may be empty
};

extern const InfocomRelease infocom_releases[];
extern const std::size_t infocom_release_count;

// The release with this release number and serial (the six header bytes).
// A row without a serial stands for the earliest files, which have none: it
// matches on the release number and the version instead.  Null when unknown.
const InfocomRelease* find_infocom_release(unsigned version, unsigned release,
                                           const std::uint8_t* serial);

// The game's name with its notes: "Zork I (solid gold)", "Sorcerer (beta,
// doubtful)".
std::string infocom_release_title(const InfocomRelease& row);
