// libFuzzer target: one input through the collection forms (see fuzz_entry.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entry.h"

// Each run frees whole disk images; a small quarantine keeps the resident
// size near what the programs themselves use, so that -rss_limit_mb=64
// measures them and not AddressSanitizer's store of freed blocks.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_collection(data, size);
    return 0;
}
