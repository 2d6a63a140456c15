// The iFiction document: see ifiction.h.
#include "catalogue/ifiction.h"

#include <cstdio>

#include "catalogue/listing.h"

void ifiction_add(Ifiction& doc, const IfictionStory& story)
{
    if (!doc.ifids.insert(story.ifid).second) return;
    doc.stories.push_back(story);
}

std::string xml_text(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        const auto c = static_cast<std::uint8_t>(text[i]);
        // U+FFFE and U+FFFF are no XML characters.
        const bool non_character = length == 3 && c == 0xEF &&
                                   static_cast<std::uint8_t>(text[i + 1]) == 0xBF &&
                                   static_cast<std::uint8_t>(text[i + 2]) >= 0xBE;
        if (length == 0 || non_character) {
            const std::size_t n = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < n; ++k) {
                const auto b = static_cast<std::uint8_t>(text[i + k]);
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            i += n;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else {
            out += tsv_escape(std::string(1, static_cast<char>(c)));
        }
        i += length;
    }
    return out;
}

std::string ifiction_head()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ifindex version=\"1.0\" xmlns=\"http://babel.ifarchive.org/protocol/iFiction/\">\n";
}

std::string ifiction_story(const IfictionStory& s)
{
    std::string out = "  <story>\n";
    out += "    <identification><ifid>" + xml_text(s.ifid) + "</ifid><format>zcode</format></identification>\n";
    out += "    <bibliographic><title>" + xml_text(s.title) + "</title><author>" + xml_text(s.author) +
           "</author></bibliographic>\n";
    out += "    <zcode><release>" + std::to_string(s.release) + "</release><serial>" + xml_text(s.serial) +
           "</serial>";
    if (s.has_checksum) {
        char sum[8];
        std::snprintf(sum, sizeof sum, "%04X", s.checksum & 0xFFFF);
        out += "<checksum>";
        out += sum;
        out += "</checksum>";
    }
    return out + "</zcode>\n  </story>\n";
}

std::string ifiction_tail() { return "</ifindex>\n"; }

std::string ifiction_document(const Ifiction& doc)
{
    std::string out = ifiction_head();
    for (const IfictionStory& s : doc.stories) out += ifiction_story(s);
    return out + ifiction_tail();
}
