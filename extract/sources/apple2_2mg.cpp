// Apple II disk images with a 2MG (2IMG) header.
//
// The file starts with a header, 64 bytes as a rule, whose little-endian
// fields say where the disk's data lies and in which shape:
//
//   0   "2IMG"
//   4   creator (four characters)
//   8   header length (16 bits)
//   10  version (16 bits)
//   12  image format (32 bits): 0 DOS-order sectors, 1 ProDOS-order
//       sectors, 2 nibbles
//   16  flags (locked, DOS volume number)
//   20  number of 512-byte ProDOS blocks
//   24  offset of the disk's data from the start of the file
//   28  length of the disk's data
//   32  offset and length of a comment, then of creator data, reserved bytes
//
// A 5.25-inch disk is a 143360-byte sector image or a 232960-byte nibble
// image; it becomes the bare image the Apple II paths take, ProDOS order
// being reordered into DOS order.  A larger ProDOS-order disk (the 3.5-inch
// disk's 1600 blocks, a hard disk's up to 65535) is the ProDOS volume as it
// is, or, with an HFS master directory block at its byte 1024, a Macintosh
// disk.  Comments and creator data after the disk are not read.
#include "extract/layouts/apple_order.h"
#include "extract/sources/converters.h"
#include "story/bytes.h"

namespace {

constexpr std::size_t header_fields_end = 32;  // the fields read below end here
constexpr std::size_t field_header_length = 8;
constexpr std::size_t field_format = 12;
constexpr std::size_t field_blocks = 20;
constexpr std::size_t field_data_offset = 24;
constexpr std::size_t field_data_length = 28;

constexpr std::uint32_t format_dos = 0;
constexpr std::uint32_t format_prodos = 1;
constexpr std::uint32_t format_nibble = 2;
constexpr std::uint32_t prodos_block_bytes = 512;

} // namespace

Failure convert_2mg(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    constexpr Failure bad = Failure::bad_format;
    if (size < header_fields_end) return bad;
    const std::uint32_t header_length = le16(data + field_header_length);
    const std::uint32_t format = le32(data + field_format);
    std::uint64_t offset = le32(data + field_data_offset);
    std::uint64_t length = le32(data + field_data_length);

    // The data follows the header.  Some writers leave the data offset 0,
    // meaning right after the header, and the data length of a ProDOS-order
    // image 0, leaving it to the block count.
    if (header_length < header_fields_end || header_length > size) return bad;
    if (offset == 0) offset = header_length;
    if (offset < header_length) return bad;
    if (length == 0 && format == format_prodos)
        length = std::uint64_t{le32(data + field_blocks)} * prodos_block_bytes;

    if (format == format_prodos && length != apple2_sector_image_bytes) {
        if (length % prodos_block_bytes != 0 || length < 3 * prodos_block_bytes || length > prodos_volume_size_limit ||
            offset > size || size - offset < length)
            return bad;
        const std::uint8_t* disk = data + offset;
        out.image.assign(disk, disk + length);
        const bool hfs = length >= 1026 && disk[1024] == 'B' && disk[1025] == 'D';
        out.read_as = hfs ? &macintosh_image : &prodos_volume_image;
        out.made = hfs ? "a raw Macintosh disk image" : "a ProDOS volume";
        return Failure::none;
    }
    std::size_t expected = 0;
    if (format == format_dos || format == format_prodos)
        expected = apple2_sector_image_bytes;
    else if (format == format_nibble)
        expected = apple2_nibble_image_bytes;
    else
        return bad;
    if (length != expected || offset > size || size - offset < length) return bad;

    const std::uint8_t* disk = data + offset;
    out.image.assign(expected, 0);
    if (format == format_prodos) {
        prodos_to_dos_order(disk, out.image.data());
    } else {
        for (std::size_t i = 0; i < expected; ++i) out.image[i] = disk[i];
    }
    out.made = format == format_nibble ? "a nibble image" : "a sector image";
    return Failure::none;
}
