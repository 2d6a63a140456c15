// libFuzzer target: one input through a flux file source (see fuzz_entry.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entry.h"

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_flux(data, size);
    return 0;
}
