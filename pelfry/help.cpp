// pelfry --help: what pelfry does, the forms of its command line and every
// kind of input it reads, the kinds written out from the table that
// recognition walks, so that the help can never fall behind the readers.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extract/core/image_kinds.h"
#include "pelfry/pelfry.h"

#ifndef SUITE_VERSION
#error "SUITE_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// The forms of the command line, one row each: the synopsis and what it does.
struct UsageForm {
    const char* synopsis;
    const char* meaning;
};

const UsageForm usage_forms[] = {
    {"pelfry input-file-1 [input-file-2...] output-file",
     "the story of the images of one game (its disks or sides, in order)"},
    {"pelfry drive: output-file", "the story on a PC boot disk in a floppy drive (its letter, as in a:)"},
    {"pelfry -l [-r] [--json | --ifiction] PATH...",
     "a catalogue of the games in images, archives and folders; nothing written"},
    {"pelfry --all [-r] [-j N] [--json] [--report] -o OUTDIR PATH...",
     "every game's story written into OUTDIR, the catalogue (and report.html)"},
    {"pelfry --map [-o OUT.svg] INPUT...",
     "the sector map of one game's images as an SVG; no story written"},
    {"pelfry --help | --version", "this text, or the version"},
};

constexpr std::size_t line_width = 79;
constexpr std::size_t name_column = 28;  // where a kind's details begin

// One kind as the help shows it: the rows of one name and reader together.
struct ShownKind {
    const char* name;
    const MachineDescriptor* reader;  // null: a wrapper
    std::vector<std::string> codes;  // "DSK", "NIB"
    std::vector<std::int64_t> sizes;
    bool by_content;  // some row knows it by its signature
};

template <typename T>
void add_once(std::vector<T>& list, const T& item)
{
    for (const T& have : list)
        if (have == item) return;
    list.push_back(item);
}

std::vector<ShownKind> shown_kinds(const ImageKind* kinds, int count, const MachineDescriptor* const* machines,
                                   int machines_count)
{
    std::vector<ShownKind> shown;
    for (int i = 0; i < count; ++i) {
        const ImageKind& k = kinds[i];
        const MachineDescriptor* reader = kind_machine(&k, machines, machines_count);
        ShownKind* s = nullptr;
        for (ShownKind& have : shown)
            if (have.reader == reader && std::string(have.name) == k.name) s = &have;
        if (s == nullptr) {
            shown.push_back({k.name, reader, {}, {}, false});
            s = &shown.back();
        }
        // The codes are separated by spaces ("IMG IMA").
        std::string code;
        for (const char* p = k.codes; p != nullptr; ++p) {
            if (*p != ' ' && *p != '\0') {
                code += *p;
                continue;
            }
            if (!code.empty()) add_once(s->codes, code);
            code.clear();
            if (*p == '\0') break;
        }
        for (std::int64_t size : k.sizes)
            if (size != 0) add_once(s->sizes, size);
        if (k.magic != nullptr || k.matches != nullptr) s->by_content = true;
    }
    return shown;
}

// "    name        .DSK; 143360 bytes; or known by its content", the details
// wrapped at the line width under their own column.
void append_kind(std::string& text, const ShownKind& k)
{
    std::vector<std::string> words;  // each ends in its separator
    for (std::size_t i = 0; i < k.codes.size(); ++i)
        words.push_back("." + k.codes[i] + (i + 1 < k.codes.size() ? "," : ""));
    if (!words.empty() && !k.sizes.empty()) words.back() += ";";
    for (std::size_t i = 0; i < k.sizes.size(); ++i)
        words.push_back(std::to_string(k.sizes[i]) + (i + 1 < k.sizes.size() ? "," : " bytes"));
    if (k.by_content) {
        if (!words.empty()) {
            words.back() += ";";
            words.push_back("or");
        }
        words.push_back("known by its content");
    }
    if (words.empty()) words.push_back("any name and size");

    std::string line = "    " + std::string(k.name);
    line.resize(std::max(line.size() + 1, name_column), ' ');
    bool line_empty = true;
    for (const std::string& w : words) {
        if (!line_empty && line.size() + 1 + w.size() > line_width) {
            text += line + "\n";
            line = std::string(name_column, ' ');
            line_empty = true;
        }
        line += (line_empty ? "" : " ") + w;
        line_empty = false;
    }
    text += line + "\n";
}

// The machine a reader is for: its type line without the full stop.
std::string machine_of(const MachineDescriptor* reader)
{
    if (reader == nullptr) return "Archives, each member read as an input of its own";
    std::string m = reader->type_line;
    while (!m.empty() && (m.back() == '\n' || m.back() == '.')) m.pop_back();
    return m;
}

} // namespace

std::string pelfry_help_text(const ImageKind* kinds, int count, const MachineDescriptor* const* machines,
                             int machines_count)
{
    std::string text = "\nPelfry " SUITE_VERSION " -- extract Infocom story files\n\n";
    text += "Pelfry extracts Infocom story files (Z-code) from disk images of the\n"
            "machines the games came on, and from any file holding a story in one piece.\n"
            "The output file is written anew; an input is never written to.\n\nUsage:\n";
    for (const UsageForm& f : usage_forms)
        text += "  " + std::string(f.synopsis) + "\n      " + f.meaning + "\n";

    text += "\nInputs, recognised by extension and exact size in bytes, or by content:\n";
    const std::vector<ShownKind> shown = shown_kinds(kinds, count, machines, machines_count);
    // One heading a machine's type line, in the order of first appearance
    // (the Amiga's DD and HD disks are one machine's to the user).
    std::vector<std::string> machines_shown;
    for (const ShownKind& k : shown) {
        const std::string m = machine_of(k.reader);
        if (std::find(machines_shown.begin(), machines_shown.end(), m) == machines_shown.end())
            machines_shown.push_back(m);
    }
    for (const std::string& m : machines_shown) {
        text += "  " + m + ":\n";
        for (const ShownKind& k : shown)
            if (machine_of(k.reader) == m) append_kind(text, k);
    }
    text += "  Any other file: searched for a story stored in one piece.\n";
    return text;
}

void print_pelfry_help()
{
    std::fputs(pelfry_help_text(image_kinds, image_kind_count).c_str(), stdout);
}
