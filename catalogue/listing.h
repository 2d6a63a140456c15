// Catalogue rows and their written forms, shared by tallique's catalogue and
// pelfry's listing: a listing is a list of column names and rows of typed
// fields (text as bytes, a number, or nothing known), written as
//   TSV          a header line, one line per row, fields between tabs; "-"
//                for nothing known; every control byte of a text escaped
//                (\t \n \r \\ and \xHH), other bytes as they are;
//   JSON Lines   one object per row, the column names as keys, numbers as
//                numbers, null for nothing known; a text of well-formed
//                UTF-8 is a JSON string, any other text an array of its
//                byte values (0 to 255), so every row maps back to its bytes;
//   CSV          RFC 4180: a header line, CRLF line ends, a field quoted
//                (its quotes doubled) when it holds a comma, a quote, CR or
//                LF, bytes as they are; nothing known is an empty field.
// iFiction documents are in catalogue/ifiction.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Field {
    enum class Kind { none, text, number };
    Kind kind = Kind::none;
    std::string text;
    std::uint64_t number = 0;
};

inline Field text_field(std::string text)
{
    Field f;
    f.kind = Field::Kind::text;
    f.text = std::move(text);
    return f;
}
inline Field number_field(std::uint64_t number)
{
    Field f;
    f.kind = Field::Kind::number;
    f.number = number;
    return f;
}
inline Field no_field() { return Field{}; }

using Columns = std::vector<const char*>;
using Row = std::vector<Field>;

enum class ListingForm { tsv, json, csv };

// The header line of a form, with its line end ("" for JSON Lines).
std::string listing_header(ListingForm form, const Columns& columns);
// One row in a form, with its line end; row holds one field per column.
std::string listing_row(ListingForm form, const Columns& columns, const Row& row);

// The pieces, for tests and for other forms.
std::string tsv_escape(const std::string& text);
std::string json_text(const std::string& text);  // a string or an array of bytes
std::string csv_field(const std::string& text);
// Whether bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF); the length of the sequence at i,
// 0 when none starts there.
std::size_t utf8_sequence_length(const std::string& text, std::size_t i);
bool is_utf8(const std::string& text);
