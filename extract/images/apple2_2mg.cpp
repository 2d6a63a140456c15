// Placeholder until the format's converter is written.
#include "extract/images/converters.h"

const char* convert_2mg(const std::uint8_t*, std::size_t, ConvertOutput&)
{
    return "Disk image has bad format";
}
