#include "support/cpc_dsk_writer.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t disk_info_size = 256;
constexpr std::size_t track_info_size = 256;
constexpr std::size_t track_size = track_info_size + cpc_sectors * cpc_sector_bytes;
constexpr std::uint8_t size_code_512 = 2;  // N: 128 << 2
constexpr std::size_t block_bytes = 1024;
constexpr std::size_t entry_bytes = 32;
constexpr std::size_t records_per_extent = 128;
constexpr std::size_t blocks_per_extent = 16;

void put_text(Bytes& b, std::size_t at, const char* text)
{
    std::memcpy(b.data() + at, text, std::strlen(text));
}

} // namespace

Bytes make_cpc_dsk(const Bytes& raw, const CpcDskLayout& layout)
{
    if (raw.size() != cpc_raw_size) throw std::invalid_argument("raw CPC image has wrong size");
    Bytes dsk(disk_info_size + cpc_tracks * track_size, 0);

    put_text(dsk, 0, layout.extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n"
                                     : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n");
    put_text(dsk, 0x22, "pelfry tests");
    dsk[0x30] = static_cast<std::uint8_t>(cpc_tracks);
    dsk[0x31] = 1;
    if (layout.extended) {
        for (std::size_t t = 0; t < cpc_tracks; ++t)
            dsk[0x34 + t] = static_cast<std::uint8_t>(track_size / 256);
    } else {
        dsk[0x32] = static_cast<std::uint8_t>(track_size);
        dsk[0x33] = static_cast<std::uint8_t>(track_size >> 8);
    }

    for (std::size_t t = 0; t < cpc_tracks; ++t) {
        const std::size_t info = disk_info_size + t * track_size;
        put_text(dsk, info, "Track-Info\r\n");
        dsk[info + 0x10] = static_cast<std::uint8_t>(t);
        dsk[info + 0x11] = 0;
        dsk[info + 0x14] = size_code_512;
        dsk[info + 0x15] = static_cast<std::uint8_t>(cpc_sectors);
        dsk[info + 0x16] = 0x4E;
        dsk[info + 0x17] = 0xE5;
        for (std::size_t p = 0; p < cpc_sectors; ++p) {
            const std::size_t sector = static_cast<std::size_t>(layout.slot_order[p]);
            std::uint8_t* e = dsk.data() + info + 0x18 + 8 * p;
            e[0] = static_cast<std::uint8_t>(t);                       // C
            e[1] = 0;                                                  // H
            e[2] = static_cast<std::uint8_t>(layout.first_id + sector);  // R
            e[3] = size_code_512;                                      // N
            e[4] = 0;                                                  // ST1
            e[5] = 0;                                                  // ST2
            if (layout.extended) {
                e[6] = static_cast<std::uint8_t>(cpc_sector_bytes);
                e[7] = static_cast<std::uint8_t>(cpc_sector_bytes >> 8);
            }
            std::memcpy(dsk.data() + info + track_info_size + p * cpc_sector_bytes,
                        raw.data() + (t * cpc_sectors + sector) * cpc_sector_bytes,
                        cpc_sector_bytes);
        }
    }
    return dsk;
}

void set_cpc_sector_id(Bytes& dsk, std::size_t track, std::size_t slot, std::uint8_t id)
{
    dsk.at(disk_info_size + track * track_size + 0x18 + 8 * slot + 2) = id;
}

std::array<std::uint8_t, 32> cpm_entry_bytes(const CpmEntry& entry)
{
    if (entry.name.size() > 8 || entry.extension.size() > 3 || entry.blocks.size() > 16)
        throw std::invalid_argument("CP/M entry fields too long");
    std::array<std::uint8_t, 32> b{};
    b[0] = entry.user;
    for (std::size_t i = 0; i < 8; ++i)
        b[1 + i] = static_cast<std::uint8_t>(i < entry.name.size() ? entry.name[i] : ' ');
    for (std::size_t i = 0; i < 3; ++i)
        b[9 + i] =
            static_cast<std::uint8_t>(i < entry.extension.size() ? entry.extension[i] : ' ');
    b[12] = entry.extent;  // EX
    b[13] = 0;             // S1
    b[14] = 0;             // S2
    b[15] = entry.record_count;
    for (std::size_t i = 0; i < entry.blocks.size(); ++i) b[16 + i] = entry.blocks[i];
    return b;
}

CpmDisk make_cpm_disk(std::size_t directory_sector)
{
    CpmDisk disk{pseudo_random_bytes(cpc_raw_size, 99), directory_sector};
    // The directory's two blocks, as a formatter leaves them.
    for (std::size_t i = 0; i < 2 * block_bytes; ++i)
        disk.raw[directory_sector * cpc_sector_bytes + i] = 0xE5;
    return disk;
}

void put_cpm_entry(CpmDisk& disk, std::size_t e, const CpmEntry& entry)
{
    auto b = cpm_entry_bytes(entry);
    std::memcpy(disk.raw.data() + disk.directory_sector * cpc_sector_bytes + e * entry_bytes,
                b.data(), b.size());
}

void put_cpm_blocks(CpmDisk& disk, std::size_t block, const Bytes& data)
{
    const std::size_t at = disk.directory_sector * cpc_sector_bytes + block * block_bytes;
    if (at + data.size() > disk.raw.size()) throw std::out_of_range("file runs past the disk");
    std::memcpy(disk.raw.data() + at, data.data(), data.size());
}

void put_cpm_file(CpmDisk& disk, std::size_t first_entry, std::size_t first_block,
                  const Bytes& data, const std::string& name, const std::string& extension)
{
    put_cpm_blocks(disk, first_block, data);
    const std::size_t records = (data.size() + 127) / 128;
    std::size_t block = first_block;
    for (std::size_t x = 0; x * records_per_extent < records || x == 0; ++x) {
        CpmEntry entry;
        entry.name = name;
        entry.extension = extension;
        entry.extent = static_cast<std::uint8_t>(x);
        const std::size_t left = records - x * records_per_extent;
        const std::size_t here = left < records_per_extent ? left : records_per_extent;
        entry.record_count = static_cast<std::uint8_t>(here);
        for (std::size_t k = 0; k < blocks_per_extent && k * 8 < here; ++k)
            entry.blocks.push_back(static_cast<std::uint8_t>(block++));
        put_cpm_entry(disk, first_entry + x, entry);
    }
}
