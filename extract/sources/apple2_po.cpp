// Apple II sector images in ProDOS order (.po): the sectors of each track
// stored in the order ProDOS reads its blocks.  Reordered into the DOS-order
// sector image that the Apple II paths take.
#include "extract/layouts/apple_order.h"
#include "extract/sources/converters.h"

Failure convert_prodos_order(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    if (size != apple2_sector_image_bytes) return Failure::bad_format;
    out.image.assign(apple2_sector_image_bytes, 0);
    prodos_to_dos_order(data, out.image.data());
    out.made = "a sector image";
    return Failure::none;
}
