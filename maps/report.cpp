// The collection's report page: see report.h.
#include "maps/report.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <zlib.h>

#include "catalogue/ifiction.h"

namespace {

// The page's style: the table scrolls sideways inside its box on a narrow
// window, the header stays in view, the maps take the row's whole width;
// printed, the filter and the folding marks go and the opened maps stay.
const char page_style[] = R"(
:root{color-scheme:light;font-family:system-ui,sans-serif;font-size:15px;color:#1b1b1b;background:#fff}
body{margin:0 auto;padding:12px;max-width:1400px}
h1{font-size:1.4em;margin:0 0 8px}
h2{font-size:1.15em;margin:18px 0 6px}
#summary{display:flex;flex-wrap:wrap;gap:6px 18px;margin:0 0 10px;padding:0}
#summary div{display:flex;gap:6px}
#summary dt{font-weight:600}
#summary dd{margin:0}
#filter{font:inherit;width:min(100%,28em);padding:4px 6px;margin:0 0 8px;box-sizing:border-box}
.table-box{overflow-x:auto;border:1px solid #ccc}
table{border-collapse:collapse;width:100%;font-size:0.88em}
th,td{padding:3px 6px;border-bottom:1px solid #e2e2e2;text-align:left;vertical-align:top;white-space:nowrap}
td.wide{white-space:normal;overflow-wrap:anywhere;min-width:8em}
thead th{position:sticky;top:0;background:#f0f0f0;z-index:1}
th button{font:inherit;font-weight:600;background:none;border:0;padding:0;cursor:pointer;color:inherit}
th[aria-sort=ascending] button::after{content:" \25B2"}
th[aria-sort=descending] button::after{content:" \25BC"}
tr.row{cursor:pointer}
tr.row:hover,tr.row:focus{background:#eef4ff;outline:none}
tr.row td:first-child::before{content:"\25B8 ";color:#666}
tbody.open tr.row td:first-child::before{content:"\25BE "}
tr.maps td{white-space:normal;background:#fafafa}
.map{position:sticky;left:6px;width:min(1000px,calc(100vw - 48px))}
tr.maps svg{display:block;width:100%;height:auto}
.note{color:#555}
#duplicates li{margin:2px 0;overflow-wrap:anywhere}
@media (max-width:600px){body{padding:6px;font-size:14px}th,td{padding:2px 4px}}
@media print{#filter,.note.screen{display:none}.table-box{overflow:visible;border:0}
thead th{position:static}tr.row td:first-child::before{content:none}tbody{break-inside:avoid}}
)";

// Sorting, filtering and the folded maps.  A row's maps are unpacked the
// first time it is opened (DecompressionStream; nothing is fetched).
const char page_script[] = R"(
(function(){
"use strict";
var table=document.getElementById("catalogue");
var sets=Array.prototype.slice.call(table.tBodies);
function text(b,c){return b.rows[0].cells[c].textContent;}
function key(s){if(s==="-")return null;var n=Number(s);return s!==""&&isFinite(n)?n:s;}
function compare(a,b){
  if(a===b)return 0;if(a===null)return 1;if(b===null)return -1;
  if(typeof a==="number"&&typeof b==="number")return a-b;
  return String(a).localeCompare(String(b));}
Array.prototype.forEach.call(table.tHead.rows[0].cells,function(th,c){
  th.querySelector("button").addEventListener("click",function(){
    var up=th.getAttribute("aria-sort")!=="ascending";
    Array.prototype.forEach.call(table.tHead.rows[0].cells,function(o){o.removeAttribute("aria-sort");});
    th.setAttribute("aria-sort",up?"ascending":"descending");
    var keyed=sets.map(function(b,i){return {b:b,k:key(text(b,c)),i:i};});
    keyed.sort(function(x,y){var d=compare(x.k,y.k);if(d===0)d=x.i-y.i;else if(!up)d=-d;return d;});
    keyed.forEach(function(e){table.appendChild(e.b);});
  });
});
var filter=document.getElementById("filter");
filter.addEventListener("input",function(){
  var words=filter.value.toLowerCase().split(/\s+/).filter(Boolean);
  var shown=0;
  sets.forEach(function(b){
    var t=b.rows[0].textContent.toLowerCase();
    var keep=words.every(function(w){return t.indexOf(w)>=0;});
    b.hidden=!keep;if(keep)shown++;
  });
  document.getElementById("shown").textContent=shown;
});
function unpack(box){
  var data=box.getAttribute("data-svg");
  if(!data)return;
  box.removeAttribute("data-svg");
  if(typeof DecompressionStream==="undefined"){box.textContent="This browser cannot unpack the maps.";return;}
  var bytes=Uint8Array.from(atob(data),function(ch){return ch.charCodeAt(0);});
  var stream=new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
  new Response(stream).text().then(function(svg){box.innerHTML=svg;box.setAttribute("data-ready","");},
    function(){box.textContent="The maps could not be unpacked.";});
}
function toggle(b){
  var open=!b.classList.contains("open");
  b.classList.toggle("open",open);
  b.rows[0].setAttribute("aria-expanded",open?"true":"false");
  b.rows[1].hidden=!open;
  if(open)Array.prototype.forEach.call(b.rows[1].querySelectorAll(".map[data-svg]"),unpack);
}
sets.forEach(function(b){
  b.rows[0].addEventListener("click",function(){toggle(b);});
  b.rows[0].addEventListener("keydown",function(e){if(e.key==="Enter"||e.key===" "){e.preventDefault();toggle(b);}});
});
// A link to a row (report.html#row-3) opens it.
function follow(){
  var b=location.hash?document.getElementById(location.hash.slice(1)):null;
  if(b&&b.parentNode===table&&!b.classList.contains("open"))toggle(b);
}
window.addEventListener("hashchange",follow);
follow();
})();
)";

const char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const unsigned char* p, std::size_t n)
{
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned{p[i]} << 16) | (unsigned{p[i + 1]} << 8) | p[i + 2];
        out += base64_digits[v >> 18];
        out += base64_digits[(v >> 12) & 63];
        out += base64_digits[(v >> 6) & 63];
        out += base64_digits[v & 63];
    }
    if (i < n) {
        const unsigned v = (unsigned{p[i]} << 16) | (i + 1 < n ? unsigned{p[i + 1]} << 8 : 0u);
        out += base64_digits[v >> 18];
        out += base64_digits[(v >> 12) & 63];
        out += i + 1 < n ? base64_digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The bytes as a gzip stream (deflate, the gzip header and trailer), empty
// when zlib cannot be set up.
std::string gzip(const std::string& text)
{
    z_stream z{};
    // 15 + 16: a window of 32 KiB and the gzip wrapper.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return status == Z_STREAM_END ? out : std::string();
}

std::string field_text(const Field& f)
{
    switch (f.kind) {
    case Field::Kind::none: return "-";
    case Field::Kind::number: return std::to_string(f.number);
    case Field::Kind::text: return tsv_escape(f.text);
    }
    return "-";
}

// The page is written straight into the bytes the output folder takes.
struct PageBytes {
    std::vector<std::uint8_t> bytes;
    PageBytes& operator+=(std::string_view s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
};

void put_summary(PageBytes& out, const char* id, const char* words, std::size_t n)
{
    out += "<div><dt>";
    out += words;
    out += "</dt><dd id=\"";
    out += id;
    out += "\">" + std::to_string(n) + "</dd></div>";
}

} // namespace

std::string report_maps(const std::vector<ImageMap>& maps, const MapStory& story)
{
    const std::string packed = gzip(svg_element(maps, story));
    return base64(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
}

std::vector<std::uint8_t> report_page(const Columns& columns, std::vector<ReportRow>& rows,
                                      const ReportSummary& summary)
{
    std::size_t bytes = 8192;
    for (const ReportRow& r : rows) bytes += r.maps.size() + 400;
    PageBytes out;
    out.bytes.reserve(bytes);
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>pelfry report</title><style>";
    out += page_style;
    out += "</style></head><body>\n<h1>pelfry report</h1>\n<dl id=\"summary\">";
    put_summary(out, "sets", "sets", summary.sets);
    put_summary(out, "stories", "stories written", summary.stories);
    put_summary(out, "duplicates", "duplicates", summary.duplicates);
    put_summary(out, "no-story", "no story", summary.no_story);
    put_summary(out, "damaged", "damaged", summary.damaged);
    put_summary(out, "errors", "errors", summary.errors);
    out += "</dl>\n<input id=\"filter\" type=\"search\" placeholder=\"Filter the rows\" aria-label=\"Filter the rows\">"
           " <span class=\"note screen\"><span id=\"shown\">" + std::to_string(rows.size()) + "</span> of " +
           std::to_string(rows.size()) + " rows; a click on a header sorts, on a row shows its maps</span>\n"
           "<div class=\"table-box\"><table id=\"catalogue\"><thead><tr>";
    for (const char* c : columns) {
        out += "<th scope=\"col\"><button type=\"button\">";
        out += xml_text(c);
        out += "</button></th>";
    }
    out += "</tr></thead>\n";
    const std::string span = std::to_string(columns.size());
    std::size_t index = 0;
    for (ReportRow& r : rows) {
        out += "<tbody id=\"row-" + std::to_string(++index) + "\"><tr class=\"row\" tabindex=\"0\" aria-expanded=\"false\">";
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string name = columns[c];
            out += name == "set" || name == "images" || name == "game" || name == "verdict" ? "<td class=\"wide\">"
                                                                                             : "<td>";
            if (c < r.row.size()) out += xml_text(field_text(r.row[c]));
            out += "</td>";
        }
        out += "</tr>\n<tr class=\"maps\" hidden><td colspan=\"" + span + "\">";
        if (r.maps.empty())
            out += "<p class=\"note\">No image was read.</p>";
        else
            out += "<div class=\"map\" data-svg=\"" + r.maps + "\"></div>";
        std::string().swap(r.maps);
        out += "</td></tr></tbody>\n";
    }
    out += "</table></div>\n<h2>Duplicates</h2>\n";

    // The rows of each story met more than once, in the order first met.
    std::map<std::string, std::vector<const ReportRow*>> by_md5;
    std::vector<std::string> order;
    for (const ReportRow& r : rows) {
        if (r.md5.empty()) continue;
        auto& list = by_md5[r.md5];
        if (list.empty()) order.push_back(r.md5);
        list.push_back(&r);
    }
    std::string groups;
    for (const std::string& md5 : order) {
        const auto& list = by_md5[md5];
        if (list.size() < 2) continue;
        std::string written;
        for (const ReportRow* r : list)
            if (written.empty()) written = r->output;
        groups += "<li><code>" + xml_text(md5) + "</code>: ";
        groups += written.empty() ? std::string("no file written") : "written once as " + xml_text(tsv_escape(written));
        groups += "; from";
        for (std::size_t k = 0; k < list.size(); ++k)
            groups += (k == 0 ? " " : ", ") + xml_text(field_text(list[k]->row.empty() ? Field{} : list[k]->row[0]));
        groups += "</li>\n";
    }
    out += groups.empty() ? "<p class=\"note\">None: every story was met once.</p>\n"
                          : "<ul id=\"duplicates\">\n" + groups + "</ul>\n";
    out += "<script>";
    out += page_script;
    out += "</script>\n</body></html>\n";
    return std::move(out.bytes);
}
