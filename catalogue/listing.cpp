// The TSV, JSON Lines and CSV forms of a listing.
#include "catalogue/listing.h"

namespace {

const char hex_digits[] = "0123456789ABCDEF";

std::string number_text(std::uint64_t n) { return std::to_string(n); }

} // namespace

std::size_t utf8_sequence_length(const std::string& text, std::size_t i)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::uint8_t c = p[i];
    if (c < 0x80) return 1;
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
    if (length == 0 || i + length > n) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        std::uint8_t b = p[i + k];
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

bool is_utf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string tsv_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string json_text(const std::string& text)
{
    if (!is_utf8(text)) {
        std::string out = "[";
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i > 0) out += ", ";
            out += number_text(static_cast<std::uint8_t>(text[i]));
        }
        return out + "]";
    }
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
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
            static const char lower[] = "0123456789abcdef";
            out += "\\u00";
            out += lower[c >> 4];
            out += lower[c & 15];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string listing_header(ListingForm form, const Columns& columns)
{
    if (form == ListingForm::json) return "";
    const char* between = form == ListingForm::tsv ? "\t" : ",";
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += between;
        out += columns[i];
    }
    return out + (form == ListingForm::tsv ? "\n" : "\r\n");
}

std::string listing_row(ListingForm form, const Columns& columns, const Row& row)
{
    std::string out = form == ListingForm::json ? "{" : "";
    for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
        const Field& f = row[i];
        switch (form) {
        case ListingForm::tsv:
            if (i > 0) out += '\t';
            out += f.kind == Field::Kind::none     ? std::string("-")
                   : f.kind == Field::Kind::number ? number_text(f.number)
                                                   : tsv_escape(f.text);
            break;
        case ListingForm::csv:
            if (i > 0) out += ',';
            if (f.kind == Field::Kind::number) out += number_text(f.number);
            if (f.kind == Field::Kind::text) out += csv_field(f.text);
            break;
        case ListingForm::json:
            if (i > 0) out += ", ";
            out += '"';
            out += columns[i];
            out += "\": ";
            out += f.kind == Field::Kind::none     ? std::string("null")
                   : f.kind == Field::Kind::number ? number_text(f.number)
                                                   : json_text(f.text);
            break;
        }
    }
    switch (form) {
    case ListingForm::tsv: return out + "\n";
    case ListingForm::csv: return out + "\r\n";
    case ListingForm::json: break;
    }
    return out + "}\n";
}
