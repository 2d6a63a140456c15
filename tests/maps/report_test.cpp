// pelfry --all --report end to end: report.html read back (report_page.py:
// the HTML parsed, every map unpacked and read as XML) against the
// catalogue file it stands beside, its summary and duplicates, the maps'
// damage against the rows'; then the page in a real browser where one is
// installed (headless chromium): the rows, a header click, the filter, a
// row opened, no request and no error, and a screenshot; and the
// confidence column of pelfry -l.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/apple2_writer.h"
#include "support/damaged_images.h"
#include "support/files.h"
#include "support/run.h"
#include "support/woz_writer.h"

namespace {

std::vector<std::string> split(const std::string& line, char by = '\t')
{
    std::vector<std::string> f;
    std::size_t at = 0;
    for (std::size_t k; (k = line.find(by, at)) != std::string::npos; at = k + 1) f.push_back(line.substr(at, k - at));
    f.push_back(line.substr(at));
    return f;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string text_of(const std::string& path)
{
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

struct Page {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::map<std::string, std::string> summary;
    std::map<int, std::vector<std::pair<std::string, std::string>>> cells;  // row -> (classes, title)
    std::vector<std::string> duplicates, external, unbalanced;
};

#ifdef PYTHON3_BIN
Page read_page(const std::string& path)
{
    Page p;
    const RunResult r = run_program(PYTHON3_BIN, {std::string(TESTS_SOURCE_DIR) + "/maps/report_page.py", path});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : lines_of(r.out)) {
        std::vector<std::string> f = split(line);
        const std::string what = f[0];
        f.erase(f.begin());
        if (what == "header") p.header = f;
        if (what == "row") p.rows.push_back(f);
        if (what == "summary" && f.size() == 2) p.summary[f[0]] = f[1];
        if (what == "cell" && f.size() == 3) p.cells[std::stoi(f[0])].emplace_back(f[1], f[2]);
        if (what == "duplicate") p.duplicates.push_back(f.empty() ? "" : f[0]);
        if (what == "external") p.external.push_back(f.empty() ? "" : f[0]);
        if (what == "unbalanced") p.unbalanced.push_back(f.empty() ? "" : f[0]);
    }
    return p;
}
#define NEED_PYTHON() (void)0
#else
Page read_page(const std::string&) { return {}; }
#define NEED_PYTHON() GTEST_SKIP() << "python3 was not found when the suite was configured: the page is not parsed"
#endif

// The collection: a D64 whose error bytes mark two of the story's sectors,
// the same story on a WOZ (a duplicate), a blank disk (no story) and a WOZ
// cut short (an error), with their rows in this order.
struct Collection {
    ScratchDir dir;
    Collection()
    {
        platform_mkdir(dir.file("coll"));
        write_file(dir.file("coll/a game.d64"), d64_with_error_bytes());
        write_file(dir.file("coll/b <lantern> & co.woz"),
                   woz_file(dsk_tracks(dsk_image(lantern_story(), 48, order_dos), false)));
        write_file(dir.file("coll/c blank.dsk"), Bytes(143360, 0xE5));
        const Bytes woz = woz_file(dsk_tracks(dsk_image(lantern_story(), 48, order_dos), false));
        write_file(dir.file("coll/d broken.woz"), Bytes(woz.begin(), woz.begin() + 300));
    }
    static void platform_mkdir(const std::string& path) { ASSERT_EQ(run_program("/bin/mkdir", {path}).status, 0); }
};

std::set<std::string> places(const std::vector<std::pair<std::string, std::string>>& cells, const std::string& want,
                             bool story)
{
    std::set<std::string> out;
    for (const auto& [classes, title] : cells) {
        const std::vector<std::string> c = split(classes, ' ');
        const bool has = std::find(c.begin(), c.end(), want) != c.end();
        const bool in_story = std::find(c.begin(), c.end(), "story") != c.end();
        if (has && (!story || in_story)) out.insert(title.substr(0, title.find(':')));
    }
    return out;
}

// The page holds the catalogue's columns and rows exactly, the summary's
// counts, the duplicates with the one file written, and each row's maps:
// the D64's damaged story sectors are the two its error bytes mark (the
// row's damaged count), the blank disk's blocks all blank.  Nothing in it
// loads from elsewhere, and its elements close in order.
TEST(Report, TheCatalogueItsMapsAndSummary)
{
    NEED_PYTHON();
    Collection c;
    const RunResult r = run_pelfry({"--all", "--report", "-o", c.dir.file("out"), c.dir.file("coll")});
    const RunResult plain = run_pelfry({"--all", "-o", c.dir.file("plain"), c.dir.file("coll")});
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(read_file(c.dir.file("out/catalogue.tsv")), read_file(c.dir.file("plain/catalogue.tsv")));
    EXPECT_FALSE(file_exists(c.dir.file("plain/report.html")));

    const Page p = read_page(c.dir.file("out/report.html"));
    EXPECT_EQ(p.external, std::vector<std::string>{});
    EXPECT_EQ(p.unbalanced, std::vector<std::string>{});
    const std::vector<std::string> catalogue = lines_of(text_of(c.dir.file("out/catalogue.tsv")));
    ASSERT_EQ(catalogue.size(), 5u);
    EXPECT_EQ(p.header, split(catalogue[0]));
    ASSERT_EQ(p.rows.size(), 4u);
    for (std::size_t k = 0; k < p.rows.size(); ++k) EXPECT_EQ(p.rows[k], split(catalogue[k + 1])) << k;

    const std::map<std::string, std::string> summary = {{"sets", "4"},     {"stories", "1"}, {"duplicates", "1"},
                                                        {"no-story", "1"}, {"damaged", "1"}, {"errors", "1"}};
    EXPECT_EQ(p.summary, summary);
    ASSERT_EQ(p.duplicates.size(), 1u);
    const std::vector<std::string> names = split(catalogue[0]);
    const std::string written =
        split(catalogue[1]).at(static_cast<std::size_t>(std::find(names.begin(), names.end(), "output") - names.begin()));
    EXPECT_NE(p.duplicates[0].find("written once as " + written + "; from " + c.dir.file("coll/a game.d64") + ", " +
                                   c.dir.file("coll/b <lantern> & co.woz")),
              std::string::npos)
        << p.duplicates[0];

    // The D64: its damaged story cells are as many as the row's damaged
    // column, the places its error bytes mark; track 1 sector 0 is damaged
    // outside the story.
    const std::size_t damaged_column =
        static_cast<std::size_t>(std::find(p.header.begin(), p.header.end(), "damaged") - p.header.begin());
    ASSERT_LT(damaged_column, p.header.size());
    ASSERT_EQ(p.cells.count(0), 1u);
    const std::set<std::string> d64_story = places(p.cells.at(0), "damaged", true);
    EXPECT_EQ(d64_story, (std::set<std::string>{"cylinder 4 head 0 sector 1", "cylinder 4 head 0 sector 4"}));
    EXPECT_EQ(std::to_string(d64_story.size()), p.rows[0][damaged_column]);
    EXPECT_EQ(places(p.cells.at(0), "damaged", false).count("cylinder 1 head 0 sector 0"), 1u);
    EXPECT_EQ(p.cells.at(0).size(), 683u);
    // The WOZ: clean; the blank disk: its 560 blocks blank; the broken WOZ:
    // no image read, no map.
    EXPECT_EQ(places(p.cells.at(1), "damaged", false), std::set<std::string>{});
    EXPECT_EQ(places(p.cells.at(2), "blank", false).size(), 560u);
    EXPECT_EQ(p.cells.count(3), 0u);

    // A second run writes the page beside the first, never over it.
    const RunResult again = run_pelfry({"--all", "--report", "-o", c.dir.file("out"), c.dir.file("coll")});
    EXPECT_EQ(again.status, plain.status);
    EXPECT_TRUE(file_exists(c.dir.file("out/report.html")));
}

// --report is an option of --all only.
TEST(Report, OnlyWithAll)
{
    Collection c;
    const RunResult r = run_pelfry({"-l", "--report", c.dir.file("coll")});
    const RunResult usage = run_pelfry({"-l", "--nothing", c.dir.file("coll")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage.out);
    EXPECT_EQ(r.err, usage.err);
}

// ------------------------------------------------------------ browser --

#ifdef CHROMIUM_BIN
constexpr const char* chromium = CHROMIUM_BIN;
#else
constexpr const char* chromium = "";
#endif

// Caught before the page's own script runs: every error and rejection, and
// console.error.
const char catch_errors[] =
    "<script>window.__errors=[];"
    "window.addEventListener('error',function(e){__errors.push(String(e.message));});"
    "window.addEventListener('unhandledrejection',function(e){__errors.push('rejection '+e.reason);});"
    "var __error=console.error;console.error=function(){__errors.push(Array.prototype.join.call(arguments,' '));"
    "__error.apply(console,arguments);};</script>";

// After the page's script: the rows shown, then a click on the release
// header, the filter, a row opened; its results into the page, which
// --dump-dom prints.
const char probe[] = R"(<script>(function(){
var out=[];
function rows(tag){Array.prototype.forEach.call(document.querySelectorAll("#catalogue tbody"),function(b){
  out.push(tag+"\t"+(b.hidden?"hidden":"shown")+"\t"+Array.prototype.map.call(b.rows[0].cells,function(c){return c.textContent;}).join("\t"));});}
rows("initial");
var heads=document.querySelectorAll("#catalogue thead th");
var verdict=Array.prototype.filter.call(heads,function(th){return th.textContent==="verdict";})[0];
verdict.querySelector("button").click();
rows("sorted");
verdict.querySelector("button").click();
rows("reversed");
var f=document.getElementById("filter");f.value="lantern";f.dispatchEvent(new Event("input"));
rows("filtered");
f.value="";f.dispatchEvent(new Event("input"));
var d64=Array.prototype.filter.call(document.querySelectorAll("#catalogue tbody"),function(b){
  return /a game\.d64$/.test(b.rows[0].cells[0].textContent);})[0];
d64.rows[0].click();
setTimeout(function(){
  var b=document.querySelector("#catalogue tbody.open");
  Array.prototype.forEach.call(b?b.querySelectorAll("svg rect.cell"):[],function(r){
    var t=r.querySelector("title");if(t)out.push("cell\t"+r.getAttribute("class")+"\t"+t.textContent);});
  out.push("resources\t"+performance.getEntriesByType("resource").length);
  out.push("errors\t"+JSON.stringify(window.__errors));
  var pre=document.createElement("pre");pre.id="probe";pre.textContent=out.join("\n");document.body.appendChild(pre);
},200);
})();</script>)";

std::string unescape_html(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        static const std::pair<const char*, char> names[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
        bool done = false;
        for (const auto& [name, c] : names)
            if (s.compare(i, std::strlen(name), name) == 0) {
                out += c;
                i += std::strlen(name) - 1;
                done = true;
                break;
            }
        if (!done) out += '&';
    }
    return out;
}

std::vector<std::string> browser_args(const std::vector<std::string>& more)
{
    std::vector<std::string> args = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                     "--disable-extensions", "--disable-background-networking",
                                     "--virtual-time-budget=5000"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(ReportInBrowser, SortsFiltersOpensAndLoadsNothing)
{
    if (std::string(chromium).empty() || !file_exists(chromium))
        GTEST_SKIP() << "chromium was not found when the suite was configured: the page is not run in a browser";
    Collection c;
    run_pelfry({"--all", "--report", "-o", c.dir.file("out"), c.dir.file("coll")});
    ASSERT_TRUE(file_exists(c.dir.file("out/report.html")));
    std::string page = text_of(c.dir.file("out/report.html"));
    page.replace(page.find("<head>"), 6, std::string("<head>") + catch_errors);
    page.replace(page.find("</body>"), 7, std::string(probe) + "</body>");
    write_file(c.dir.file("probed.html"), Bytes(page.begin(), page.end()));

    const RunResult r = run_program(chromium, browser_args({"--dump-dom", "file://" + c.dir.file("probed.html")}), "", 120);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t from = r.out.find("<pre id=\"probe\">"), to = r.out.find("</pre>", from);
    ASSERT_NE(from, std::string::npos) << r.out.substr(0, 2000);
    std::map<std::string, std::vector<std::vector<std::string>>> seen;
    for (const std::string& line : lines_of(unescape_html(r.out.substr(from + 16, to - from - 16)))) {
        std::vector<std::string> f = split(line);
        const std::string what = f[0];
        f.erase(f.begin());
        seen[what].push_back(f);
    }
    const std::vector<std::string> catalogue = lines_of(text_of(c.dir.file("out/catalogue.tsv")));
    ASSERT_EQ(seen["initial"].size(), catalogue.size() - 1);
    for (std::size_t k = 0; k + 1 < catalogue.size(); ++k) {
        std::vector<std::string> want = split(catalogue[k + 1]);
        want.insert(want.begin(), "shown");
        EXPECT_EQ(seen["initial"][k], want);
    }
    // A click on the verdict's header sorts by it, a second the other way;
    // then the filter shows the row that names the lantern alone.
    const std::vector<std::string> columns = split(catalogue[0]);
    // (+1: each row's first field says whether it is shown)
    const std::size_t verdict =
        static_cast<std::size_t>(std::find(columns.begin(), columns.end(), "verdict") - columns.begin()) + 1;
    auto column = [&](const char* tag) {
        std::vector<std::string> v;
        for (const auto& row : seen[tag]) v.push_back(row.at(verdict));
        return v;
    };
    EXPECT_EQ(column("sorted"), (std::vector<std::string>{"error: No track of the WOZ image could be read", "good", "good", "no story"}));
    EXPECT_EQ(column("reversed"), (std::vector<std::string>{"no story", "good", "good", "error: No track of the WOZ image could be read"}));
    // Ties keep the catalogue's order both ways.
    EXPECT_EQ(seen["sorted"][1], seen["initial"][0]);
    EXPECT_EQ(seen["reversed"][1], seen["initial"][0]);
    std::vector<std::string> shown;
    for (const auto& row : seen["filtered"])
        if (row[0] == "shown") shown.push_back(row[1]);
    EXPECT_EQ(shown, std::vector<std::string>{c.dir.file("coll/b <lantern> & co.woz")});
    // The D64's row opened: its damaged story cells its error bytes'
    // places.
    std::set<std::string> damaged_story;
    std::size_t cells = 0;
    for (const auto& cell : seen["cell"]) {
        ++cells;
        if (cell[0].find("damaged") != std::string::npos && cell[0].find("story") != std::string::npos)
            damaged_story.insert(cell[1].substr(0, cell[1].find(':')));
    }
    EXPECT_EQ(cells, 683u);
    EXPECT_EQ(damaged_story, (std::set<std::string>{"cylinder 4 head 0 sector 1", "cylinder 4 head 0 sector 4"}));
    EXPECT_EQ(seen["resources"], (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(seen["errors"], (std::vector<std::vector<std::string>>{{"[]"}}));

    // Screenshots at 1280x800 and at a phone's width.
    for (const char* size : {"1280,800", "390,844"}) {
        const std::string shot = c.dir.file(std::string("shot-") + size + ".png");
        const RunResult s = run_program(
            chromium, browser_args({"--hide-scrollbars", std::string("--window-size=") + size, "--screenshot=" + shot,
                                    "file://" + c.dir.file("out/report.html")}),
            "", 120);
        ASSERT_EQ(s.status, 0) << s.err;
        const Bytes png = read_file(shot);
        ASSERT_GT(png.size(), 1000u);
        EXPECT_TRUE(std::equal(png.begin(), png.begin() + 4, Bytes{0x89, 'P', 'N', 'G'}.begin()));
    }
}

} // namespace

namespace {

// The confidence column: the fewest clean turns over the story's sectors
// (a turn of the story's track scratched: 2 of 3; another track's: 3, as
// the story's sectors all read in every turn), `-` for an image of no
// turns; a number in JSON, null without.
TEST(Confidence, TheFewestCleanTurnsOfTheStorysSectors)
{
    ScratchDir dir;
    ASSERT_EQ(run_program("/bin/mkdir", {dir.file("c")}).status, 0);
    write_file(dir.file("c/a story track.scp"), apple_scp(3));
    write_file(dir.file("c/b other track.scp"), apple_scp(20));
    write_file(dir.file("c/c bits.woz"), woz_file(dsk_tracks(dsk_image(lantern_story(), 48, order_dos), false)));
    const RunResult r = run_pelfry({"-l", dir.file("c")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> columns = split(lines[0]);
    ASSERT_EQ(columns.back(), "confidence");
    const std::vector<std::string> want = {"2", "3", "-"};
    for (std::size_t k = 0; k < want.size(); ++k) {
        const std::vector<std::string> f = split(lines[k + 1]);
        ASSERT_EQ(f.size(), columns.size()) << lines[k + 1];
        EXPECT_EQ(f.back(), want[k]) << lines[k + 1];
        EXPECT_EQ(f[7], "good") << lines[k + 1];
    }
    const RunResult json = run_pelfry({"-l", "--json", dir.file("c")});
    const std::vector<std::string> objects = lines_of(json.out);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_NE(objects[0].find(", \"confidence\": 2}"), std::string::npos) << objects[0];
    EXPECT_NE(objects[1].find(", \"confidence\": 3}"), std::string::npos) << objects[1];
    EXPECT_NE(objects[2].find(", \"confidence\": null}"), std::string::npos) << objects[2];
}

} // namespace
