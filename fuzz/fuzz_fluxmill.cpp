// libFuzzer target: one input through fluxmill (see fuzz_entry.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_fluxmill(data, size);
    return 0;
}
