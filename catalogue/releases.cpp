// Lookup in the built-in table of Infocom's releases.
#include "catalogue/releases.h"

#include <cstring>

const InfocomRelease* find_infocom_release(unsigned version, unsigned release,
                                           const std::uint8_t* serial)
{
    for (std::size_t i = 0; i < infocom_release_count; ++i) {
        const InfocomRelease& row = infocom_releases[i];
        if (row.release != release) continue;
        bool match = row.serial[0] == '\0'
                         ? row.version == version
                         : std::memcmp(row.serial, serial, 6) == 0;
        if (match) return &row;
    }
    return nullptr;
}

std::string infocom_release_title(const InfocomRelease& row)
{
    std::string title = row.game;
    if (row.notes[0] == '\0') return title;
    title += " (";
    for (const char* p = row.notes; *p != '\0'; ++p) {
        title += *p;
        if (*p == ',') title += ' ';
    }
    return title + ")";
}
