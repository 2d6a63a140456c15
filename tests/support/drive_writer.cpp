#include "support/drive_writer.h"

#include <cstring>
#include <stdexcept>

namespace {

void le32_at(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}
void le64_at(Bytes& b, std::size_t at, std::uint64_t v)
{
    le32_at(b, at, static_cast<std::uint32_t>(v));
    le32_at(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
void be32_at(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void be16_at(Bytes& b, std::size_t at, std::uint16_t v)
{
    b.at(at) = static_cast<std::uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<std::uint8_t>(v);
}
void text_at(Bytes& b, std::size_t at, const std::string& s)
{
    for (std::size_t i = 0; i < s.size(); ++i) b.at(at + i) = static_cast<std::uint8_t>(s[i]);
}
void mbr_entry(Bytes& b, std::size_t at, const MbrEntry& e)
{
    b.at(at) = 0;
    b.at(at + 4) = e.type;
    le32_at(b, at + 8, e.first);
    le32_at(b, at + 12, e.count);
}
// The long words of the block (SummedLongs of them) made to add up to 0.
void rdb_checksum(Bytes& b, std::size_t at)
{
    be32_at(b, at + 8, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 128; ++i)
        sum += static_cast<std::uint32_t>(b[at + 4 * i] << 24 | b[at + 4 * i + 1] << 16 | b[at + 4 * i + 2] << 8 |
                                          b[at + 4 * i + 3]);
    be32_at(b, at + 8, 0u - sum);
}

} // namespace

void put_mbr(Bytes& d, const std::vector<MbrEntry>& entries)
{
    for (std::size_t i = 0; i < entries.size() && i < 4; ++i) mbr_entry(d, 446 + 16 * i, entries[i]);
    d.at(510) = 0x55;
    d.at(511) = 0xAA;
}

void put_ebr(Bytes& d, std::uint32_t at, MbrEntry logical, MbrEntry next)
{
    const std::size_t base = std::size_t{at} * 512;
    mbr_entry(d, base + 446, logical);
    if (next.count != 0) mbr_entry(d, base + 446 + 16, next);
    d.at(base + 510) = 0x55;
    d.at(base + 511) = 0xAA;
}

void put_gpt(Bytes& d, const std::vector<GptEntry>& entries)
{
    put_mbr(d, {{0xEE, 1, static_cast<std::uint32_t>(d.size() / 512 - 1)}});
    text_at(d, 512, "EFI PART");
    le32_at(d, 512 + 8, 0x00010000);
    le32_at(d, 512 + 12, 92);
    le64_at(d, 512 + 24, 1);
    le64_at(d, 512 + 72, 2);
    le32_at(d, 512 + 80, 128);
    le32_at(d, 512 + 84, 128);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = 1024 + 128 * i;
        // The basic data partition's type GUID, as stored.
        const std::uint8_t type[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                       0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
        std::memcpy(d.data() + e, type, 16);
        d.at(e + 16) = static_cast<std::uint8_t>(i + 1);
        le64_at(d, e + 32, entries[i].first);
        le64_at(d, e + 40, entries[i].last);
    }
}

void put_apple_map(Bytes& d, const std::vector<ApmEntry>& entries, std::uint16_t device_block)
{
    d.at(0) = 'E';
    d.at(1) = 'R';
    be16_at(d, 2, device_block);
    be32_at(d, 4, static_cast<std::uint32_t>(d.size() / device_block));
    const auto count = static_cast<std::uint32_t>(entries.size() + 1);
    auto entry = [&](std::size_t i, const ApmEntry& e) {
        const std::size_t at = 512 * i;
        d.at(at) = 'P';
        d.at(at + 1) = 'M';
        be32_at(d, at + 4, count);
        be32_at(d, at + 8, e.first);
        be32_at(d, at + 12, e.count);
        text_at(d, at + 16, e.name);
        text_at(d, at + 48, e.type);
    };
    entry(1, ApmEntry{"Apple_partition_map", "Apple", 1, count});
    for (std::size_t i = 0; i < entries.size(); ++i) entry(i + 2, entries[i]);
}

void put_rdb(Bytes& d, std::uint32_t rdsk, const std::vector<RdbPart>& parts, std::uint32_t last_next)
{
    const std::size_t r = std::size_t{rdsk} * 512;
    text_at(d, r, "RDSK");
    be32_at(d, r + 4, 64);
    be32_at(d, r + 16, 512);
    be32_at(d, r + 28, parts.empty() ? 0xFFFFFFFFu : parts.front().block);
    be32_at(d, r + 32, 0xFFFFFFFFu);
    rdb_checksum(d, r);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const RdbPart& p = parts[i];
        const std::size_t at = std::size_t{p.block} * 512;
        text_at(d, at, "PART");
        be32_at(d, at + 4, 64);
        be32_at(d, at + 16, i + 1 < parts.size() ? parts[i + 1].block : last_next);
        d.at(at + 36) = static_cast<std::uint8_t>(p.name.size());
        text_at(d, at + 37, p.name);
        const std::size_t env = at + 128;
        be32_at(d, env, 16);
        be32_at(d, env + 4, 128);
        be32_at(d, env + 12, p.surfaces);
        be32_at(d, env + 16, 1);
        be32_at(d, env + 20, p.per_track);
        be32_at(d, env + 24, 2);
        be32_at(d, env + 36, p.low);
        be32_at(d, env + 40, p.high);
        be32_at(d, env + 64, p.dos_type);
        rdb_checksum(d, at);
    }
}

void put_ahdi(Bytes& d, const std::vector<AhdiEntry>& entries)
{
    be32_at(d, 0x1C2, static_cast<std::uint32_t>(d.size() / 512));
    for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
        const std::size_t at = 0x1C6 + 12 * i;
        d.at(at) = 1;
        text_at(d, at + 1, entries[i].id);
        be32_at(d, at + 4, entries[i].first);
        be32_at(d, at + 8, entries[i].count);
    }
}

Bytes story_variant(const Bytes& sample, int release, const std::string& serial)
{
    if (sample.size() < 64 || serial.size() != 6) throw std::invalid_argument("story_variant");
    Bytes s = sample;
    be16_at(s, 2, static_cast<std::uint16_t>(release));
    text_at(s, 0x12, serial);
    std::uint32_t sum = 0;
    const std::size_t length = std::size_t{static_cast<std::uint16_t>(s[0x1A] << 8 | s[0x1B])} * 2;
    for (std::size_t i = 64; i < length && i < s.size(); ++i) sum += s[i];
    be16_at(s, 0x1C, static_cast<std::uint16_t>(sum));
    return s;
}
