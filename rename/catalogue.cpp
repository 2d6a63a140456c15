// Catalogue rows: verdict, IFID, game, and what pelfry would read.
#include "rename/catalogue.h"

#include <zlib.h>

#include <algorithm>

#include "catalogue/ifid.h"
#include "catalogue/releases.h"
#include "extract/kinds/kinds.h"
#include "platform/files.h"

const Columns catalogue_columns = {"file", "member", "version", "release", "serial", "length",
                                   "size", "verdict", "ifid", "game", "md5"};

namespace {

bool has_story(const CatalogueEntry& e)
{
    return e.loaded && !e.disk_image && e.verdict.version_valid;
}

const InfocomRelease* release_of(const CatalogueEntry& e)
{
    return find_infocom_release(e.verdict.version, e.verdict.release, e.header + hdr_serial);
}

// The name without its folder and its last extension.
std::string stem_of(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

} // namespace

const char* catalogue_verdict(const CatalogueEntry& e)
{
    if (!e.loaded) return "not loaded";
    if (e.disk_image) return "disk image";
    const StoryVerdict& v = e.verdict;
    if (!v.version_valid) return "bad version";
    if (v.file_length == 0) return "unknown checksum";
    if (!v.checksum_right) return "bad checksum";
    if (v.length_differs) return "bad length";
    return "good";
}

std::string catalogue_ifid(const CatalogueEntry& e)
{
    if (!has_story(e)) return "";
    return story_ifid(e.verdict.release, e.header + hdr_serial, e.verdict.checksum,
                      e.brand_found ? e.brand : std::string());
}

std::string shown_serial(const std::uint8_t* serial)
{
    std::string s;
    for (int i = 0; i < story_serial_length; ++i)
        s += is_printable(serial[i]) ? static_cast<char>(serial[i]) : '?';
    return s;
}

Row catalogue_row(const CatalogueEntry& e)
{
    Row row(catalogue_columns.size());
    row[0] = text_field(e.file);
    if (e.loaded && e.from_zip && !e.disk_image) row[1] = text_field(e.member);
    if (e.loaded) row[6] = number_field(e.size);
    row[7] = text_field(catalogue_verdict(e));
    if (!has_story(e)) return row;
    const StoryVerdict& v = e.verdict;
    row[2] = number_field(v.version);
    row[3] = number_field(v.release);
    row[4] = text_field(shown_serial(e.header + hdr_serial));
    if (v.file_length != 0) row[5] = number_field(v.length);
    row[8] = text_field(catalogue_ifid(e));
    if (const InfocomRelease* r = release_of(e)) row[9] = text_field(infocom_release_title(*r));
    if (!e.md5.empty()) row[10] = text_field(e.md5);
    return row;
}

bool catalogue_story(const CatalogueEntry& e, IfictionStory& story)
{
    if (!has_story(e)) return false;
    story.ifid = catalogue_ifid(e);
    if (const InfocomRelease* r = release_of(e)) {
        story.title = infocom_release_title(*r);
        story.author = "Infocom";
    } else {
        story.title = stem_of(e.from_zip ? e.member : e.file);
        story.author = "Anonymous";
    }
    story.release = e.verdict.release;
    story.serial = shown_serial(e.header + hdr_serial);
    story.has_checksum = e.verdict.file_length != 0;
    story.checksum = e.verdict.checksum;
    return true;
}

bool pelfry_image(const char* name, std::int64_t size, const std::uint8_t* head,
                  std::size_t head_length)
{
    const ImageKind* kind = recognise_image(name, size, head, head_length);
    return kind != nullptr && kind->wrapper == Wrapper::none;
}

bool gzip_holds_image(std::FILE* file, const char* name, std::int64_t size)
{
    // The stream's last four bytes: its length modulo 2^32 (RFC 1952).
    const std::int64_t at = platform_tell(file);  // where the caller reads on
    std::uint8_t trailer[4];
    if (at < 0 || size < 18 || !platform_seek(file, size - 4, SEEK_SET) ||
        std::fread(trailer, 1, 4, file) != 4)
        return false;
    const std::int64_t inflated = static_cast<std::int64_t>(trailer[0]) | trailer[1] << 8 |
                                  trailer[2] << 16 | static_cast<std::int64_t>(trailer[3]) << 24;

    const std::string inner = unwrapped_name(name);

    // The first bytes of the content: a little of the stream inflated.
    std::uint8_t in[4096];
    std::uint8_t head[kind_head_length];
    if (!platform_seek(file, 0, SEEK_SET)) return false;
    std::size_t got = std::fread(in, 1, sizeof in, file);
    if (!platform_seek(file, at, SEEK_SET)) return false;
    z_stream z{};
    if (inflateInit2(&z, 16 + 15) != Z_OK) return false;
    z.next_in = in;
    z.avail_in = static_cast<uInt>(got);
    z.next_out = head;
    z.avail_out = sizeof head;
    int status = Z_OK;
    while (status == Z_OK && z.avail_out > 0 && z.avail_in > 0) status = inflate(&z, Z_NO_FLUSH);
    std::size_t head_length = sizeof head - z.avail_out;
    inflateEnd(&z);
    return pelfry_image(inner.c_str(), inflated, head, head_length);
}
