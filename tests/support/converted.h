// A container converter run on bytes in the test process, with what it
// returned and what it made.
#pragma once

#include "extract/media/convert.h"
#include "support/files.h"

struct Converted {
    Failure error = Failure::none;  // none when the conversion succeeded
    ConvertOutput out;
};

inline Converted run_converter(ImageConverter converter, const Bytes& container)
{
    Converted c;
    c.error = converter(container.data(), container.size(), c.out);
    return c;
}
