// Catalogue lines: verdict, IFID, game, and the escaping of both forms.
#include "rename/catalogue.h"

#include <cstdio>
#include <cstring>

#include "rename/releases.h"

const char catalogue_tsv_header[] =
    "file\tmember\tversion\trelease\tserial\tlength\tsize\tverdict\tifid\tgame\n";

namespace {

bool is_letter_or_digit(std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The values a loaded story's line shows; "" where a field is unknown.
struct Fields {
    std::string version, release, serial, length, size, ifid, game;
};

Fields fields_of(const CatalogueEntry& e)
{
    Fields f;
    if (!e.loaded) return f;
    const StoryVerdict& v = e.verdict;
    f.version = std::to_string(v.version);
    f.release = std::to_string(v.release);
    f.serial = shown_serial(e.header + hdr_serial);
    f.size = std::to_string(e.size);
    if (!v.version_valid) return f;
    if (v.file_length != 0) f.length = std::to_string(v.length);
    f.ifid = catalogue_ifid(e);
    if (const InfocomRelease* row = find_infocom_release(v.version, v.release, e.header + hdr_serial))
        f.game = infocom_release_title(*row);
    return f;
}

} // namespace

const char* catalogue_verdict(const CatalogueEntry& e)
{
    if (!e.loaded) return "not loaded";
    const StoryVerdict& v = e.verdict;
    if (!v.version_valid) return "bad version";
    if (v.file_length == 0) return "unknown checksum";
    if (!v.checksum_right) return "bad checksum";
    if (v.length_differs) return "bad length";
    return "good";
}

std::string legacy_ifid(unsigned release, const std::uint8_t* serial, unsigned checksum)
{
    std::string s(story_serial_length, '-');
    for (int i = 0; i < story_serial_length; ++i)
        if (is_letter_or_digit(serial[i])) s[static_cast<std::size_t>(i)] = static_cast<char>(serial[i]);
    std::string ifid = "ZCODE-" + std::to_string(release) + "-" + s;
    bool dated = s[0] >= '0' && s[0] <= '9' && s[0] != '8';
    if (dated && s != "000000" && s != "999999" && s != "------") {
        char sum[8];
        std::snprintf(sum, sizeof sum, "-%04X", checksum & 0xFFFF);
        ifid += sum;
    }
    return ifid;
}

std::string catalogue_ifid(const CatalogueEntry& e)
{
    if (!e.loaded || !e.verdict.version_valid) return "";
    if (e.brand_found && brand_allowed(e.header + hdr_serial)) return e.brand;
    return legacy_ifid(e.verdict.release, e.header + hdr_serial, e.verdict.checksum);
}

std::string shown_serial(const std::uint8_t* serial)
{
    std::string s;
    for (int i = 0; i < story_serial_length; ++i)
        s += is_printable(serial[i]) ? static_cast<char>(serial[i]) : '?';
    return s;
}

std::string tsv_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string json_string(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t n = text.size();
    std::string out = "\"";
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t c = p[i];
        if (c < 0x80) {
            if (c == '"') {
                out += "\\\"";
            } else if (c == '\\') {
                out += "\\\\";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A well-formed sequence (RFC 3629): no overlong forms, no
        // surrogates, nothing above U+10FFFF.
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        bool good = length > 0 && i + length <= n;
        for (std::size_t k = 1; good && k < length; ++k) {
            std::uint8_t b = p[i + k];
            std::uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (b < lo || b > hi) good = false;
        }
        if (good) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string catalogue_tsv_line(const CatalogueEntry& e)
{
    Fields f = fields_of(e);
    auto field = [](const std::string& s) { return s.empty() ? std::string("-") : tsv_escape(s); };
    std::string member = e.loaded && e.from_zip ? tsv_escape(e.member) : "-";
    return tsv_escape(e.file) + "\t" + member + "\t" + field(f.version) + "\t" + field(f.release) +
           "\t" + field(f.serial) + "\t" + field(f.length) + "\t" + field(f.size) + "\t" +
           catalogue_verdict(e) + "\t" + field(f.ifid) + "\t" + field(f.game) + "\n";
}

std::string catalogue_json_line(const CatalogueEntry& e)
{
    Fields f = fields_of(e);
    auto text = [](const std::string& s) { return s.empty() ? std::string("null") : json_string(s); };
    auto number = [](const std::string& s) { return s.empty() ? std::string("null") : s; };
    std::string member = e.loaded && e.from_zip ? json_string(e.member) : "null";
    return "{\"file\": " + json_string(e.file) + ", \"member\": " + member +
           ", \"version\": " + number(f.version) + ", \"release\": " + number(f.release) +
           ", \"serial\": " + text(f.serial) + ", \"length\": " + number(f.length) +
           ", \"size\": " + number(f.size) + ", \"verdict\": " + json_string(catalogue_verdict(e)) +
           ", \"ifid\": " + text(f.ifid) + ", \"game\": " + text(f.game) + "}\n";
}
