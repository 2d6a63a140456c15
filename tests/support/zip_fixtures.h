// A small zip writer for test archives, written from PKWARE's APPNOTE: local
// file headers with their data, the central directory and the end of central
// directory record.  Every field can be set to a wrong value, so damaged
// archives are made from sound ones with one field changed.  Real tools
// (zip, 7z, bsdtar, python3's zipfile) cross-check it in the zip tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run.h"

struct FixtureMember {
    std::string name;
    Bytes data;                     // the member's uncompressed content
    std::uint16_t method = 0;       // 0 stored, 8 deflated; any other number: data written as is
    std::uint8_t version_needed = 20;
    std::uint8_t host_needed = 0;   // 0 MS-DOS (FAT)
    std::uint16_t disk_start = 0;
    Bytes local_extra;
    Bytes central_extra;
    std::string comment;            // the member's directory comment
    std::optional<std::uint32_t> crc32;              // default: the real CRC-32
    std::optional<std::uint32_t> compressed_size;    // default: bytes written
    std::optional<std::uint32_t> uncompressed_size;  // default: data.size()
    std::optional<std::uint32_t> local_header_offset;
    std::optional<Bytes> written;   // bytes written as the member's data instead
};

// A member of that name and content, stored (0) or deflated (8).
FixtureMember fixture_member(const std::string& name, const Bytes& data, std::uint16_t method);

struct FixtureArchive {
    std::vector<FixtureMember> members;
    std::string comment;            // archive comment after the end record
    std::uint16_t this_disk = 0;
    std::uint16_t directory_disk = 0;
    std::optional<std::uint16_t> entries_this_disk;  // default: member count
    std::optional<std::uint16_t> total_entries;      // default: member count
    std::optional<std::uint32_t> directory_size;
    std::optional<std::uint32_t> directory_offset;
    Bytes prefix;                   // bytes before the first member (self-extractor stub)
};

Bytes build_zip(const FixtureArchive& archive);
// Raw deflate (no zlib header), as zip stores method 8.
Bytes deflate_raw(const Bytes& data);

// Runs an installed tool (found by find_tool) in cwd; true when it exits 0.
// An empty tool path (tool missing) gives false.
bool run_tool(const std::string& tool, const std::vector<std::string>& args,
              const std::string& cwd);
// Runs a shell command in cwd; true when it exits 0.
bool run_shell(const std::string& command, const std::string& cwd);
