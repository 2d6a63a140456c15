#include "support/zip_fixtures.h"

#include <zlib.h>

#include <stdexcept>

namespace {

void put16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void put_bytes(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
void put_text(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

std::uint32_t crc_of(const Bytes& data)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(crc);
}

// 12:00:00 on 1 January 1990, in MS-DOS time and date form.
constexpr std::uint16_t dos_time = 12 << 11;
constexpr std::uint16_t dos_date = ((1990 - 1980) << 9) | (1 << 5) | 1;

} // namespace

Bytes deflate_raw(const Bytes& data)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes build_zip(const FixtureArchive& archive)
{
    Bytes out = archive.prefix;
    Bytes directory;
    for (const FixtureMember& m : archive.members) {
        Bytes stored = m.written ? *m.written : m.method == 8 ? deflate_raw(m.data) : m.data;
        std::uint32_t crc = m.crc32 ? *m.crc32 : crc_of(m.data);
        std::uint32_t csize = m.compressed_size ? *m.compressed_size
                                                : static_cast<std::uint32_t>(stored.size());
        std::uint32_t usize = m.uncompressed_size ? *m.uncompressed_size
                                                  : static_cast<std::uint32_t>(m.data.size());
        std::uint32_t offset = m.local_header_offset ? *m.local_header_offset
                                                     : static_cast<std::uint32_t>(out.size());

        // Local file header.
        put32(out, 0x04034B50);
        put16(out, m.version_needed | (m.host_needed << 8));
        put16(out, 0);  // flags
        put16(out, m.method);
        put16(out, dos_time);
        put16(out, dos_date);
        put32(out, crc);
        put32(out, csize);
        put32(out, usize);
        put16(out, static_cast<std::uint32_t>(m.name.size()));
        put16(out, static_cast<std::uint32_t>(m.local_extra.size()));
        put_text(out, m.name);
        put_bytes(out, m.local_extra);
        put_bytes(out, stored);

        // Central directory file header.
        put32(directory, 0x02014B50);
        put16(directory, 20 | (3 << 8));  // made by: version 2.0 on Unix
        put16(directory, m.version_needed | (m.host_needed << 8));
        put16(directory, 0);
        put16(directory, m.method);
        put16(directory, dos_time);
        put16(directory, dos_date);
        put32(directory, crc);
        put32(directory, csize);
        put32(directory, usize);
        put16(directory, static_cast<std::uint32_t>(m.name.size()));
        put16(directory, static_cast<std::uint32_t>(m.central_extra.size()));
        put16(directory, static_cast<std::uint32_t>(m.comment.size()));
        put16(directory, m.disk_start);
        put16(directory, 0);           // internal attributes
        put32(directory, 0100644u << 16);  // external attributes: a Unix regular file
        put32(directory, offset);
        put_text(directory, m.name);
        put_bytes(directory, m.central_extra);
        put_text(directory, m.comment);
    }

    std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
    put_bytes(out, directory);
    std::uint16_t count = static_cast<std::uint16_t>(archive.members.size());
    put32(out, 0x06054B50);
    put16(out, archive.this_disk);
    put16(out, archive.directory_disk);
    put16(out, archive.entries_this_disk ? *archive.entries_this_disk : count);
    put16(out, archive.total_entries ? *archive.total_entries : count);
    put32(out, archive.directory_size ? *archive.directory_size
                                      : static_cast<std::uint32_t>(directory.size()));
    put32(out, archive.directory_offset ? *archive.directory_offset : directory_offset);
    put16(out, static_cast<std::uint32_t>(archive.comment.size()));
    put_text(out, archive.comment);
    return out;
}

bool run_tool(const std::string& tool, const std::vector<std::string>& args,
              const std::string& cwd)
{
    if (tool.empty()) return false;
    RunResult r = run_program(tool, args, cwd);
    return r.status == 0;
}

bool run_shell(const std::string& command, const std::string& cwd)
{
    return run_tool("/bin/sh", {"-c", command}, cwd);
}

FixtureMember fixture_member(const std::string& name, const Bytes& data, std::uint16_t method)
{
    FixtureMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    return m;
}
