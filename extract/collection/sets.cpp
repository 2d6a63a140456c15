// Disk markers and groups of loose images: see sets.h.

#include "extract/collection/sets.h"

#include <algorithm>
#include <map>

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' '; }
bool is_separator(char c) { return c == ' ' || c == '_' || c == '-' || c == '.' || c == ','; }
bool is_opening(char c) { return c == '(' || c == '['; }

// Reading the lower-cased name backwards from end.
struct Backwards {
    const std::string* text;
    std::size_t end;

    char at(std::size_t i) const { return (*text)[i]; }
    void skip_spaces() { while (end > 0 && is_space(at(end - 1))) --end; }
    void skip_separators() { while (end > 0 && is_separator(at(end - 1))) --end; }
    // The number ending at end (at most nine digits), taken off.
    bool number(unsigned& value)
    {
        std::size_t start = end;
        while (start > 0 && is_digit(at(start - 1))) --start;
        if (start == end || end - start > 9) return false;
        value = 0;
        for (std::size_t i = start; i < end; ++i) value = value * 10 + static_cast<unsigned>(at(i) - '0');
        end = start;
        return true;
    }
    bool word(const char* w)
    {
        const std::size_t n = std::char_traits<char>::length(w);
        if (end < n || text->compare(end - n, n, w) != 0) return false;
        end -= n;
        return true;
    }
    bool at_boundary() const { return end == 0 || is_separator(at(end - 1)) || is_opening(at(end - 1)); }
};

// "disk", "disc" or "side" ending at end, taken off.
bool disk_word(Backwards& b)
{
    return b.word("disk") || b.word("disc") || b.word("side");
}

// The marker at the end of the lower-cased name t: its number, and where the
// rest ends.  False when there is none.
bool marker_at_end(const std::string& t, unsigned& order, std::size_t& rest)
{
    Backwards b{&t, t.size()};
    b.skip_spaces();
    bool closed = false;
    if (b.end > 0 && (t[b.end - 1] == ')' || t[b.end - 1] == ']')) {
        closed = true;
        --b.end;
        b.skip_spaces();
    }
    const std::size_t tail = b.end;
    unsigned n = 0;
    bool found = false;

    // "N of M", with "Disk" or "Side" before it or not.
    {
        Backwards c = b;
        unsigned m = 0;
        if (c.number(m)) {
            c.skip_spaces();
            if (c.word("of")) {
                c.skip_spaces();
                if (c.number(n)) {
                    c.skip_spaces();
                    Backwards w = c;
                    if (disk_word(w)) c = w;
                    b = c;
                    found = true;
                }
            }
        }
    }
    // "Disk N", "Side N", "Side A".
    if (!found) {
        Backwards c = b;
        unsigned value = 0;
        bool token = c.number(value);
        if (!token && c.end > 0 && t[c.end - 1] >= 'a' && t[c.end - 1] <= 'e') {
            value = static_cast<unsigned>(t[c.end - 1] - 'a' + 1);
            --c.end;
            token = true;
        }
        if (token) {
            c.skip_spaces();
            while (c.end > 0 && (t[c.end - 1] == '_' || t[c.end - 1] == '-')) --c.end;
            c.skip_spaces();
            if (disk_word(c) && c.at_boundary()) {
                n = value;
                b = c;
                found = true;
            }
        }
    }
    // "sN", "dN", "_N", "-N" and a bare trailing number.
    if (!found && b.end == tail) {
        Backwards c = b;
        if (c.number(n)) {
            Backwards w = c;
            if ((w.word("s") || w.word("d")) && w.at_boundary() && w.end > 0) c = w;
            b = c;
            found = true;
        }
    }
    // A side letter after a separator: "game_a", "game b".
    if (!found && b.end == tail && b.end >= 2 && t[b.end - 1] >= 'a' && t[b.end - 1] <= 'e' &&
        is_separator(t[b.end - 2])) {
        n = static_cast<unsigned>(t[b.end - 1] - 'a' + 1);
        --b.end;
        found = true;
    }
    if (!found) return false;
    b.skip_spaces();
    if (closed && b.end > 0 && is_opening(t[b.end - 1])) --b.end;
    while (b.end > 0 && (is_separator(t[b.end - 1]) || is_opening(t[b.end - 1]))) --b.end;
    order = n;
    rest = b.end;
    return true;
}

} // namespace

DiskMarker find_disk_marker(const std::string& stem)
{
    DiskMarker marker;
    std::string t(stem.size(), ' ');
    std::transform(stem.begin(), stem.end(), t.begin(), lower);
    unsigned order = 0;
    std::size_t rest = 0;
    if (!marker_at_end(t, order, rest) || rest == 0) return marker;
    marker.found = true;
    marker.key = t.substr(0, rest);
    marker.shown = stem.substr(0, rest);
    marker.order = order;
    return marker;
}

std::string base_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem_of(const std::string& path)
{
    std::string base = base_of(path);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<ImageGroup> group_images(const std::vector<LooseImage>& images)
{
    struct Member {
        std::size_t index;
        unsigned order;
    };
    std::vector<ImageGroup> groups;
    std::vector<std::vector<Member>> members;
    std::map<std::pair<std::string, std::string>, std::size_t> by_key;  // (folder, key) -> group
    std::vector<DiskMarker> markers;
    // (folder, key) of the marked images -> whether one of them is the first
    // disk (Disk 1, Side A).
    std::map<std::pair<std::string, std::string>, bool> marked;
    for (const LooseImage& image : images) {
        markers.push_back(find_disk_marker(stem_of(image.path)));
        if (markers.back().found) marked[{folder_of(image.path), markers.back().key}] |= markers.back().order <= 1;
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string& path = images[i].path;
        DiskMarker marker = markers[i];
        if (!marker.found) {
            // An unmarked name that marked ones continue ("Colossus Keep"
            // and "Colossus Keep (Disk 2)") is the first disk of that game,
            // unless one of them is marked as the first.
            const std::string stem = stem_of(path);
            std::size_t end = stem.size();
            while (end > 0 && (is_separator(stem[end - 1]) || stem[end - 1] == ' ')) --end;
            std::string key(end, ' ');
            std::transform(stem.begin(), stem.begin() + static_cast<std::ptrdiff_t>(end), key.begin(), lower);
            const auto it = marked.find({folder_of(path), key});
            if (end == 0 || it == marked.end() || it->second) {
                groups.push_back(ImageGroup{{i}, ""});
                members.push_back({});
                continue;
            }
            marker.found = true;
            marker.key = key;
            marker.shown = stem.substr(0, end);
            marker.order = 0;
        }
        const std::string folder = folder_of(path);
        const auto key = std::make_pair(folder, marker.key);
        auto it = by_key.find(key);
        if (it == by_key.end()) {
            it = by_key.emplace(key, groups.size()).first;
            const std::string prefix = path.find('/') == std::string::npos ? "" : folder + "/";
            groups.push_back(ImageGroup{{}, prefix + marker.shown});
            members.push_back({});
        }
        members[it->second].push_back(Member{i, marker.order});
    }
    std::vector<std::size_t> split;  // images of a group undone, each a group of its own
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<Member>& m = members[g];
        if (m.empty()) continue;
        std::stable_sort(m.begin(), m.end(), [&](const Member& a, const Member& b) {
            if (a.order != b.order) return a.order < b.order;
            return images[a.index].path < images[b.index].path;
        });
        for (const Member& member : m) groups[g].members.push_back(member.index);
        if (groups[g].members.size() == 1) groups[g].name.clear();
        // Two images of one number are two copies, not two disks of a game
        // ("c64.d64" and "c64.g64"): each is a set of its own.
        bool copies = false;
        for (std::size_t k = 1; k < m.size(); ++k) copies = copies || m[k].order == m[k - 1].order;
        if (copies) {
            const std::vector<std::size_t> each = groups[g].members;
            groups[g].members = {each.front()};
            groups[g].name.clear();
            for (std::size_t k = 1; k < each.size(); ++k) split.push_back(each[k]);
        }
    }
    for (std::size_t i : split) groups.push_back(ImageGroup{{i}, ""});
    if (!split.empty()) {
        auto first_met = [](const ImageGroup& g) { return *std::min_element(g.members.begin(), g.members.end()); };
        std::stable_sort(groups.begin(), groups.end(),
                         [&](const ImageGroup& a, const ImageGroup& b) { return first_met(a) < first_met(b); });
    }
    return groups;
}
