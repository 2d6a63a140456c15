// Story file names: see names.h.

#include "extract/collection/names.h"

#include <cstring>

std::string file_name_safe(const std::string& name, bool windows)
{
    std::string safe = name;
    for (char& c : safe) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f) c = '_';
        else if (windows && std::strchr("<>:\"\\|?*", c) != nullptr) c = '_';
    }
    // "." and ".." name folders.
    if (safe.empty()) return std::string(1, '_');
    if (safe.find_first_not_of('.') == std::string::npos) return std::string(safe.size(), '_');
    return safe;
}

std::string numbered_name(const std::string& stem, const std::string& extension, unsigned copy)
{
    if (copy <= 1) return stem + extension;
    return stem + " (" + std::to_string(copy) + ")" + extension;
}

std::string story_file_name(const std::string& base, unsigned release, const std::string& serial,
                            unsigned version, unsigned copy, bool windows, const char* note)
{
    // File systems take 255 bytes at most; the release and copy take some.
    // The cut falls before a character, never inside one: a UTF-8 name cut
    // between the bytes of a character is no valid name (and its catalogue
    // line no JSON string).
    std::size_t keep = base.size() > 200 ? 200 : base.size();
    if (keep < base.size())
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    const std::string cut = base.substr(0, keep);
    const std::string stem = cut + " r" + std::to_string(release) + "-" + serial + note;
    return file_name_safe(numbered_name(stem, ".z" + std::to_string(version), copy), windows);
}
