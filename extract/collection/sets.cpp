// Disk markers and groups of loose images: see sets.h.

#include "extract/collection/sets.h"

#include <algorithm>
#include <functional>
#include <string_view>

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

namespace {

// What grouping keeps of one image: where its name's key ends (the marker's
// rest, or for an unmarked name the name without trailing separators) and
// the disk's number.
struct Keyed {
    std::uint32_t key_end = 0;  // in the name, after the folder's slash
    std::uint32_t order = 0;
    std::uint8_t state = 0;     // 0: alone, or keyed_* below
};
constexpr std::uint8_t keyed_marked = 1, keyed_unmarked = 2;

struct NamedPath {
    std::string_view path;
    std::size_t name_start;  // after the last slash
};

NamedPath named(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    return {path, slash == std::string_view::npos ? 0 : slash + 1};
}

// The order of (folder, key) of two keyed images: the folder's bytes, then
// the key's in lower case.
int compare_keys(const NamedPath& a, std::size_t a_end, const NamedPath& b, std::size_t b_end)
{
    const std::string_view fa = a.path.substr(0, a.name_start), fb = b.path.substr(0, b.name_start);
    if (const int c = fa.compare(fb); c != 0) return c;
    const std::size_t n = std::min(a_end, b_end);
    for (std::size_t i = 0; i < n; ++i) {
        const char ca = lower(a.path[a.name_start + i]), cb = lower(b.path[b.name_start + i]);
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
    }
    return a_end < b_end ? -1 : a_end > b_end ? 1 : 0;
}

} // namespace

LooseGroups group_loose(std::size_t count, const std::function<std::string_view(std::size_t)>& path_of)
{
    LooseGroups out;
    std::vector<Keyed> keyed(count);
    std::vector<std::uint32_t> marked;  // the marked images, sorted by (folder, key)
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path(path_of(i));
        const std::string stem = stem_of(path);
        const DiskMarker marker = find_disk_marker(stem);
        if (marker.found) {
            keyed[i] = Keyed{static_cast<std::uint32_t>(marker.key.size()), marker.order, keyed_marked};
            marked.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        std::size_t end = stem.size();
        while (end > 0 && (is_separator(stem[end - 1]) || stem[end - 1] == ' ')) --end;
        if (end > 0) keyed[i] = Keyed{static_cast<std::uint32_t>(end), 0, keyed_unmarked};
    }
    auto compare = [&](std::size_t a, std::size_t b) {
        return compare_keys(named(path_of(a)), keyed[a].key_end, named(path_of(b)), keyed[b].key_end);
    };
    std::stable_sort(marked.begin(), marked.end(), [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
    // The clusters of one (folder, key): [start, end) in marked, and whether
    // one of them is marked as the first disk.
    struct Cluster {
        std::size_t start, end;
        bool has_first;
    };
    std::vector<Cluster> clusters;
    for (std::size_t k = 0; k < marked.size();) {
        std::size_t e = k + 1;
        bool first = keyed[marked[k]].order <= 1;
        for (; e < marked.size() && compare(marked[k], marked[e]) == 0; ++e) first = first || keyed[marked[e]].order <= 1;
        clusters.push_back(Cluster{k, e, first});
        k = e;
    }
    // Each cluster's members: its marked images, and the unmarked names it
    // continues ("Colossus Keep" before "Colossus Keep (Disk 2)") unless one
    // of them is marked as the first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> members;  // (cluster, image)
    for (std::size_t c = 0; c < clusters.size(); ++c)
        for (std::size_t k = clusters[c].start; k < clusters[c].end; ++k)
            members.emplace_back(static_cast<std::uint32_t>(c), marked[k]);
    for (std::size_t i = 0; i < count; ++i) {
        if (keyed[i].state != keyed_unmarked) continue;
        std::size_t lo = 0, hi = clusters.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (compare(marked[clusters[mid].start], i) < 0) lo = mid + 1;
            else hi = mid;
        }
        if (lo < clusters.size() && compare(marked[clusters[lo].start], i) == 0 && !clusters[lo].has_first)
            members.emplace_back(static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(i));
    }
    std::vector<std::uint32_t>().swap(marked);
    // In marker order, then by name.
    std::stable_sort(members.begin(), members.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        if (keyed[a.second].order != keyed[b.second].order) return keyed[a.second].order < keyed[b.second].order;
        return path_of(a.second) < path_of(b.second);
    });
    for (std::size_t k = 0; k < members.size();) {
        std::size_t e = k + 1;
        while (e < members.size() && members[e].first == members[k].first) ++e;
        // One image is alone; two images of one number are two copies, not
        // two disks of a game ("c64.d64" and "c64.g64"): each alone.
        bool copies = false;
        for (std::size_t j = k + 1; j < e; ++j)
            copies = copies || keyed[members[j].second].order == keyed[members[j - 1].second].order;
        if (e - k >= 2 && !copies) {
            LooseGroups::Group g;
            g.first = out.members.size();
            g.count = e - k;
            g.named_by = members[k].second;
            for (std::size_t j = k; j < e; ++j) {
                out.members.push_back(members[j].second);
                g.named_by = std::min<std::size_t>(g.named_by, members[j].second);
            }
            // The name is the first image met's: its folder and its key as written.
            const NamedPath n = named(path_of(g.named_by));
            g.name_length = n.name_start + keyed[g.named_by].key_end;
            out.groups.push_back(g);
        }
        k = e;
    }
    std::sort(out.groups.begin(), out.groups.end(),
              [](const LooseGroups::Group& a, const LooseGroups::Group& b) { return a.named_by < b.named_by; });
    return out;
}

std::vector<ImageGroup> group_images(const std::vector<LooseImage>& images)
{
    const LooseGroups loose =
        group_loose(images.size(), [&](std::size_t i) { return std::string_view(images[i].path); });
    std::vector<bool> grouped(images.size(), false);
    for (std::uint32_t m : loose.members) grouped[m] = true;
    std::vector<ImageGroup> groups;
    std::size_t next = 0;  // the next group of several, in order of its first image
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (next < loose.groups.size() && loose.groups[next].named_by == i) {
            const LooseGroups::Group& g = loose.groups[next++];
            ImageGroup group;
            group.members.assign(loose.members.begin() + static_cast<std::ptrdiff_t>(g.first),
                                 loose.members.begin() + static_cast<std::ptrdiff_t>(g.first + g.count));
            // A name without a folder is the name alone.
            group.name = images[i].path.substr(0, g.name_length);
            groups.push_back(std::move(group));
        } else if (!grouped[i]) {
            groups.push_back(ImageGroup{{i}, ""});
        }
    }
    return groups;
}
