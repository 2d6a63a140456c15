// The sector map as SVG: see svg_map.h.
#include "maps/svg_map.h"

#include "catalogue/ifiction.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <utility>

namespace {

// Geometry, in the drawing's own units (the viewBox scales them).
constexpr int cell_height = 12;
constexpr int row_gap = 2;
constexpr int label_width = 52;        // the row's "C.H" label
constexpr double unit_bytes = 256.0;   // a 256-byte sector is
constexpr double unit_width = 12.0;    // this wide
constexpr double widest_row = 900.0;   // rows wider than this are scaled down
constexpr int line_height = 16;
constexpr int panel_gap = 18;
constexpr int margin = 8;

const char style[] =
    "<style>"
    "text{font-family:sans-serif;font-size:12px;fill:#222}"
    ".caption{font-weight:bold}"
    ".cell{stroke:#fff;stroke-width:0.5}"
    ".good{fill:#3a9d4a}"
    ".blank{fill:#c8c8c8}"
    ".damaged{fill:url(#pelfry-damaged)}"
    ".missing{fill:url(#pelfry-missing)}"
    ".story{stroke:#000;stroke-width:1.5}"
    "</style>";

// Damaged: red with dark diagonal stripes; missing: white with a dark
// cross, so that neither needs the colour to be told apart.
const char patterns[] =
    "<defs>"
    "<pattern id=\"pelfry-damaged\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"6\" height=\"6\" fill=\"#e0453a\"/>"
    "<path d=\"M0 6L6 0M-1 1L1 -1M5 7L7 5\" stroke=\"#5a0d08\" stroke-width=\"1.5\"/>"
    "</pattern>"
    "<pattern id=\"pelfry-missing\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"6\" height=\"6\" fill=\"#fff\"/>"
    "<path d=\"M0 0L6 6M6 0L0 6\" stroke=\"#333\" stroke-width=\"1\"/>"
    "</pattern>"
    "</defs>";

// A length to two decimals, without trailing zeros (a map has thousands).
void put_number(std::string& out, double v)
{
    const long long hundredths = static_cast<long long>(v * 100.0 + 0.5);
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, hundredths / 100);
    (void)ec;
    const long long frac = hundredths % 100;
    if (frac != 0) {
        *end++ = '.';
        *end++ = static_cast<char>('0' + frac / 10);
        if (frac % 10 != 0) *end++ = static_cast<char>('0' + frac % 10);
    }
    out.append(buf, end);
}

void put_int(std::string& out, long long v)
{
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

struct Row {
    int cylinder;
    int head;
    std::vector<const MapSector*> cells;
    long long bytes = 0;
};

std::vector<Row> rows_of(const ImageMap& map)
{
    std::map<std::pair<int, int>, Row> by_place;
    for (const MapSector& s : map.sectors) {
        Row& r = by_place.try_emplace({s.cylinder, s.head}, Row{s.cylinder, s.head, {}, 0}).first->second;
        r.cells.push_back(&s);
        r.bytes += s.size > 0 ? s.size : 0;
    }
    std::vector<Row> rows;
    for (auto& [place, row] : by_place) {
        std::stable_sort(row.cells.begin(), row.cells.end(),
                         [](const MapSector* a, const MapSector* b) { return a->order < b->order; });
        rows.push_back(std::move(row));
    }
    return rows;
}

void put_cell_title(std::string& t, const ImageMap& map, const MapSector& s)
{
    if (map.tracks) {
        t += "cylinder ";
        put_int(t, s.cylinder);
        t += " head ";
        put_int(t, s.head);
        t += " sector ";
        put_int(t, s.sector);
    } else {
        t += "block ";
        put_int(t, s.offset / static_cast<std::int64_t>(map_block_bytes));
    }
    t += ": ";
    t += map_state_word(s.state);
    if (s.turns > 0) {
        t += ", read cleanly in ";
        put_int(t, s.clean_turns);
        t += " of ";
        put_int(t, s.turns);
        t += " revolutions";
    }
}

std::string story_words(const MapStory& story)
{
    std::string s;
    if (story.have_story)
        s = "story release " + std::to_string(story.release) + " serial " + story.serial + ", ";
    return s + story.verdict;
}

// One image's panel from height y; returns the height it took.
int draw_panel(std::string& out, const ImageMap& map, const MapStory& story, int y, int& width)
{
    const std::vector<Row> rows = rows_of(map);
    long long most = 1;
    for (const Row& r : rows) most = std::max(most, r.bytes);
    double per_byte = unit_width / unit_bytes;
    if (static_cast<double>(most) * per_byte > widest_row) per_byte = widest_row / static_cast<double>(most);

    int at = y + line_height;
    out += "<g class=\"panel\"><text class=\"caption\" x=\"" + std::to_string(margin) + "\" y=\"" +
           std::to_string(at - 4) + "\">" + xml_text(map.name) + " (" + xml_text(map.kind) + ")</text>";
    at += line_height;
    const int damaged = damaged_story_sectors(map);
    std::string line = story_words(story) + "; " + std::to_string(damaged) + " damaged story sector" +
                       (damaged == 1 ? "" : "s");
    if (map.cut) line += "; the first " + std::to_string(map_block_limit) + " blocks drawn";
    out += "<text x=\"" + std::to_string(margin) + "\" y=\"" + std::to_string(at - 4) + "\">" + xml_text(line) +
           "</text>";
    at += row_gap * 2;

    for (const Row& r : rows) {
        const std::string label = map.tracks ? std::to_string(r.cylinder) + "." + std::to_string(r.head)
                                             : std::to_string(r.cylinder * 16 * static_cast<int>(map_block_bytes));
        out += "<text x=\"" + std::to_string(margin) + "\" y=\"" + std::to_string(at + cell_height - 2) +
               "\" font-size=\"10\">" + label + "</text>";
        double x = margin + label_width;
        for (const MapSector* s : r.cells) {
            const double w = std::max(1.0, s->size * per_byte);
            out += "<rect class=\"cell ";
            out += map_state_word(s->state);
            if (holds_story(*s, map.story)) out += " story";
            out += "\" x=\"";
            put_number(out, x);
            out += "\" y=\"";
            put_int(out, at);
            out += "\" width=\"";
            put_number(out, w);
            out += "\" height=\"";
            put_int(out, cell_height);
            out += "\"><title>";
            put_cell_title(out, map, *s);
            out += "</title></rect>";
            x += w;
        }
        width = std::max(width, static_cast<int>(x) + margin);
        at += cell_height + row_gap;
    }
    out += "</g>";
    return at - y;
}

// The legend, one entry a line, from (x, y); returns its width.
int draw_legend(std::string& out, int x, int y)
{
    static const char* const entries[][2] = {{"good", "good"},
                                             {"damaged", "damaged (checksum error or marked in the image)"},
                                             {"missing", "missing (never found)"},
                                             {"blank", "blank (formatted, one byte value)"},
                                             {"good story", "outlined: the story's bytes come from it"}};
    out += "<g class=\"legend\">";
    std::size_t longest = 0;
    for (const auto& e : entries) {
        out += "<rect class=\"cell " + std::string(e[0]) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
               std::to_string(y) + "\" width=\"12\" height=\"12\"/>";
        out += "<text x=\"" + std::to_string(x + 18) + "\" y=\"" + std::to_string(y + 10) + "\">" + e[1] + "</text>";
        longest = std::max(longest, std::char_traits<char>::length(e[1]));
        y += line_height + 2;
    }
    out += "</g>";
    return 18 + static_cast<int>(longest) * 7;
}

std::string draw(const std::vector<ImageMap>& maps, const MapStory& story)
{
    std::string body;
    std::size_t cells = 0;
    for (const ImageMap& m : maps) cells += m.sectors.size();
    body.reserve(4096 + cells * 110);
    int width = 0;
    int y = margin;
    for (const ImageMap& m : maps) y += draw_panel(body, m, story, y, width) + panel_gap;
    if (maps.empty()) {
        body += "<text x=\"" + std::to_string(margin) + "\" y=\"" + std::to_string(y + 12) + "\">" +
                xml_text(story_words(story)) + "; no image was read</text>";
        y += line_height + panel_gap;
    }
    // The captions run to the right of the grids; the legend after them.
    int caption = 0;
    const int story_line = static_cast<int>(story_words(story).size()) + 40;
    for (const ImageMap& m : maps)
        caption = std::max(caption, std::max(static_cast<int>(m.name.size() + m.kind.size()) + 3, story_line) * 7 +
                                        2 * margin);
    width = std::max({width, caption, 240}) + 16;
    width += draw_legend(body, width, margin + line_height) + margin;
    y = std::max(y, margin + 6 * (line_height + 2) + line_height);
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"pelfry-map\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(y) +
                      "\" width=\"100%\" preserveAspectRatio=\"xMinYMin meet\" role=\"img\">";
    out += "<title>Sector map";
    if (!maps.empty()) out += " of " + xml_text(maps.front().name);
    out += "</title>";
    out += style;
    out += patterns;
    out += body;
    out += "</svg>";
    return out;
}

} // namespace

const char* map_state_word(MapState s)
{
    switch (s) {
    case MapState::good: return "good";
    case MapState::damaged: return "damaged";
    case MapState::missing: return "missing";
    case MapState::blank: return "blank";
    }
    return "good";
}

std::string map_cell_title(const ImageMap& map, const MapSector& s)
{
    std::string t;
    put_cell_title(t, map, s);
    return t;
}

int damaged_story_sectors(const ImageMap& map)
{
    int n = 0;
    for (const MapSector& s : map.sectors)
        if ((s.state == MapState::damaged || s.state == MapState::missing) && holds_story(s, map.story)) ++n;
    return n;
}

std::string svg_element(const std::vector<ImageMap>& maps, const MapStory& story) { return draw(maps, story); }

std::string svg_document(const std::vector<ImageMap>& maps, const MapStory& story)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + draw(maps, story) + "\n";
}
