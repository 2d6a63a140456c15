// HFE files: see hfe.h.
#include "extract/sources/hfe.h"
#include "extract/sources/flux_disk.h"

#include <cstring>

namespace {

constexpr std::size_t block = 512;
// Version 3's opcodes, as they stand in the file (the first cell is the
// low bit, so F0 to F4 read backwards).
constexpr std::uint8_t op_nop = 0x0F;
constexpr std::uint8_t op_index = 0x8F;
constexpr std::uint8_t op_bitrate = 0x4F;
constexpr std::uint8_t op_skip = 0xCF;
constexpr std::uint8_t op_random = 0x2F;
// SETBITRATE's byte is 36 MHz over twice the bit rate.
constexpr std::uint64_t bitrate_clock = 36'000'000;

// The stream's bytes stand in the file with their first cell in the low
// bit, the opcodes' arguments (SETBITRATE's value, SKIPBITS' count) as much
// as the cells: the value is the byte read backwards.
constexpr std::uint8_t reversed(std::uint8_t b)
{
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

struct CellSink {
    BitTrack& t;
    void put(std::uint8_t byte, int from)  // cells from..7 of a file byte, low bit first
    {
        if (from == 0) {
            // All eight cells at once: the byte read backwards, put after
            // the cells already there.
            const unsigned cells = reversed(byte);
            const unsigned used = static_cast<unsigned>(t.bit_count & 7);
            if (used == 0) {
                t.bits.push_back(static_cast<std::uint8_t>(cells));
            } else {
                t.bits.back() = static_cast<std::uint8_t>(t.bits.back() | cells >> used);
                t.bits.push_back(static_cast<std::uint8_t>(cells << (8 - used)));
            }
            t.bit_count += 8;
            return;
        }
        for (int k = from; k < 8; ++k) {
            if ((t.bit_count & 7) == 0) t.bits.push_back(0);
            if (((byte >> k) & 1) != 0) t.bits.back() = static_cast<std::uint8_t>(t.bits.back() | 0x80 >> (t.bit_count & 7));
            ++t.bit_count;
        }
    }
};

}  // namespace

Failure read_hfe(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    const FluxBytes f{data, size};
    if (size > hfe_file_size_limit || !f.has(0, block)) return flux_bad_format;
    const bool v3 = std::memcmp(data, "HXCHFEV3", 8) == 0;
    if (!v3 && std::memcmp(data, "HXCPICFE", 8) != 0) return flux_bad_format;
    const std::size_t tracks = data[9], sides = data[10];
    const std::uint32_t bitrate = f.le16(12);
    const std::size_t list = f.le16(18) * block;
    // From 50 to 1000 kbit/s: the slowest FM to beyond extra density.
    if (data[8] != 0 || tracks == 0 || sides == 0 || sides > 2 || bitrate < 50 || bitrate > 1000 ||
        !f.has(list, 4 * tracks))
        return flux_bad_format;
    const std::uint32_t cell_ns = 500'000 / bitrate;
    for (std::size_t c = 0; c < tracks; ++c) {
        const std::size_t at = f.le16(list + 4 * c) * block;
        const std::size_t side_length = f.le16(list + 4 * c + 2) / 2;
        if (side_length == 0) continue;
        // The last byte of the last side must be in the file.
        const std::size_t last = at + (side_length - 1) / 256 * block + (sides - 1) * 256 + (side_length - 1) % 256;
        if (last >= size) return flux_bad_format;
        for (std::size_t s = 0; s < sides; ++s) {
            BitTrack t;
            t.place.cylinder = static_cast<int>(c);
            t.place.head = static_cast<int>(s);
            t.cell_ns = cell_ns;
            t.bits.reserve(side_length);
            CellSink sink{t};
            auto byte_at = [&](std::size_t j) { return data[at + j / 256 * block + s * 256 + j % 256]; };
            for (std::size_t j = 0; j < side_length; ++j) {
                const std::uint8_t b = byte_at(j);
                if (!v3 || (b & 0x0F) != 0x0F) {
                    sink.put(b, 0);
                    continue;
                }
                switch (b) {
                case op_nop:
                case op_index:
                    break;
                case op_bitrate: {
                    if (++j >= side_length) return flux_bad_format;
                    const std::uint8_t value = reversed(byte_at(j));
                    if (value == 0) return flux_bad_format;
                    if (t.bit_count == 0)
                        t.cell_ns = static_cast<std::uint32_t>(std::uint64_t{1'000'000'000} * value / bitrate_clock);
                    break;
                }
                case op_skip: {
                    // the count of cells of the next byte that are not
                    // there, its first ones in the stream
                    if (j + 2 >= side_length) return flux_bad_format;
                    const std::uint8_t skip = reversed(byte_at(++j));
                    if (skip > 7) return flux_bad_format;
                    sink.put(byte_at(++j), skip);
                    break;
                }
                case op_random:
                    sink.put(0, 0);  // weak cells: no transitions a decoder could trust
                    break;
                default:
                    return flux_bad_format;
                }
            }
            if (t.cell_ns == 0) return flux_bad_format;
            out.bits.push_back(std::move(t));
        }
    }
    if (out.bits.empty()) return flux_bad_format;
    return Failure::none;
}

Failure convert_hfe_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out)
{
    return convert_read_tracks(read_hfe, data, size, to_image, out);
}
