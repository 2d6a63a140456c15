// An iFiction document (the Treaty of Babel's XML for IF bibliography) for a
// whole listing: one <story> per distinct IFID, in the order first met.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <ifindex version="1.0" xmlns="http://babel.ifarchive.org/protocol/iFiction/">
//     <story>
//       <identification><ifid>ZCODE-88-840726</ifid><format>zcode</format></identification>
//       <bibliographic><title>Zork I</title><author>Infocom</author></bibliographic>
//       <zcode><release>88</release><serial>840726</serial><checksum>A129</checksum></zcode>
//     </story>
//   </ifindex>
//
// Text is escaped so that any bytes give a well-formed document: & < > " '
// as entities, and every byte XML 1.0 cannot hold as text (control bytes,
// bytes of no well-formed UTF-8 sequence, U+FFFE and U+FFFF) written as in
// TSV (\t \n \r \xHH), with a backslash as \\.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

struct IfictionStory {
    std::string ifid;
    std::string title;
    std::string author;
    unsigned release = 0;
    std::string serial;
    bool has_checksum = false;   // the header gives a length, so its checksum is one
    unsigned checksum = 0;
};

struct Ifiction {
    std::vector<IfictionStory> stories;
    std::unordered_set<std::string> ifids;
};

// Adds a story unless one of its IFID is there already.
void ifiction_add(Ifiction& doc, const IfictionStory& story);
std::string ifiction_document(const Ifiction& doc);
// The document in pieces, for a listing that writes its stories as they
// come: the head, one <story> element, the tail.
std::string ifiction_head();
std::string ifiction_story(const IfictionStory& story);
std::string ifiction_tail();
std::string xml_text(const std::string& text);
