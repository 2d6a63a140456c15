// MD5 (RFC 1321) of bytes fed in order, in pieces of any size: the
// catalogues' fingerprint of a story, by which copies are found with sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Md5 {
    std::uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    std::uint64_t length = 0;        // bytes fed so far
    std::uint8_t block[64] = {};     // the block being filled
    std::size_t filled = 0;
};

void md5_bytes(Md5& md5, const std::uint8_t* bytes, std::size_t count);
// The digest of everything fed, as 32 lower-case hexadecimal digits.  The
// state is left finished: start a new Md5 for new data.
std::string md5_hex(Md5& md5);
