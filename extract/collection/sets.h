// Which images make one game: the disk marker in a file's name ("Disk 2",
// "Side B", "(1 of 3)", "zork1"), and the loose images of one folder
// grouped by the name that is left once the marker is taken off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A disk marker found at the end of a name (its extension already off).
struct DiskMarker {
    bool found = false;
    std::string key;        // the rest, lower-case, trailing separators off: what groups
    std::string shown;      // the rest as written, trailing separators off: the set's name
    unsigned order = 0;     // the disk's number; Side A is 1
};

// Markers, in any letter case, with or without spaces, brackets or a
// separator before them: "Disk N", "Disk N of M", "Side N", "Side A".."E",
// "(N of M)", "sN", "dN", "_N", "-N", a trailing number ("zork1") and a
// trailing side letter after a separator ("game_a").  No marker when
// nothing would be left of the name.
DiskMarker find_disk_marker(const std::string& stem);

// The name without its folder.
std::string base_of(const std::string& path);
// The base name without its last extension ("a.dsk" -> "a"; ".dsk" stays).
std::string stem_of(const std::string& path);
// The folder part of a path, without the last slash ("" for none).
std::string folder_of(const std::string& path);

// One loose image, as met.
struct LooseImage {
    std::string path;
};

// A group of loose images: indexes into the list given, in marker order
// (then by name), and the set's name (the folder and the common name).
struct ImageGroup {
    std::vector<std::size_t> members;
    std::string name;  // "" for an image on its own
};

// Groups the images (in the order met): images of one folder whose names
// have a marker and are equal without it form a group; every other image is
// a group of its own.  Groups come in the order of their first image.
std::vector<ImageGroup> group_images(const std::vector<LooseImage>& images);

// The same grouping kept small for a walk of many thousand images: only the
// groups of two images or more, each its members (indexes, in marker order,
// then by name) in one list, in order of their first image met; every image
// in none of them is a group of its own.  path_of(i) gives image i's path.
struct LooseGroups {
    struct Group {
        std::size_t first = 0, count = 0;  // members[first, first + count)
        std::size_t named_by = 0;          // the first image met, whose name names the group
        std::size_t name_length = 0;       // the name: that image's path cut to this length
    };
    std::vector<std::uint32_t> members;
    std::vector<Group> groups;
};
LooseGroups group_loose(std::size_t count, const std::function<std::string_view(std::size_t)>& path_of);
