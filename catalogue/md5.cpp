// MD5 as RFC 1321 lays it out: 64-byte blocks, four rounds of sixteen steps,
// the message padded with 0x80, zeros and its bit length, little-endian.
#include "catalogue/md5.h"

#include <cstring>

namespace {

// floor(abs(sin(i + 1)) * 2^32), the RFC's table T.
constexpr std::uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The left rotations of each round's four steps.
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

std::uint32_t rotate_left(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four rounds' functions.
inline std::uint32_t f_round(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (~b & d); }
inline std::uint32_t g_round(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & d) | (c & ~d); }
inline std::uint32_t h_round(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
inline std::uint32_t i_round(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); }

// One block, its 64 steps written out: step i of round r takes word k and
// rotates by the round's shift for i % 4.
void md5_block(std::uint32_t state[4], const std::uint8_t* p)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<std::uint32_t>(p[4 * i]) | static_cast<std::uint32_t>(p[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(p[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(p[4 * i + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#define MD5_STEP(F, a, b, c, d, i, k, r, s) a = b + rotate_left(a + F(b, c, d) + sines[i] + x[k], shifts[r][s])
#define MD5_FOUR(F, i, r, k0, k1, k2, k3)          \
    MD5_STEP(F, a, b, c, d, i, k0, r, 0);          \
    MD5_STEP(F, d, a, b, c, (i) + 1, k1, r, 1);    \
    MD5_STEP(F, c, d, a, b, (i) + 2, k2, r, 2);    \
    MD5_STEP(F, b, c, d, a, (i) + 3, k3, r, 3)
    MD5_FOUR(f_round, 0, 0, 0, 1, 2, 3);
    MD5_FOUR(f_round, 4, 0, 4, 5, 6, 7);
    MD5_FOUR(f_round, 8, 0, 8, 9, 10, 11);
    MD5_FOUR(f_round, 12, 0, 12, 13, 14, 15);
    MD5_FOUR(g_round, 16, 1, 1, 6, 11, 0);
    MD5_FOUR(g_round, 20, 1, 5, 10, 15, 4);
    MD5_FOUR(g_round, 24, 1, 9, 14, 3, 8);
    MD5_FOUR(g_round, 28, 1, 13, 2, 7, 12);
    MD5_FOUR(h_round, 32, 2, 5, 8, 11, 14);
    MD5_FOUR(h_round, 36, 2, 1, 4, 7, 10);
    MD5_FOUR(h_round, 40, 2, 13, 0, 3, 6);
    MD5_FOUR(h_round, 44, 2, 9, 12, 15, 2);
    MD5_FOUR(i_round, 48, 3, 0, 7, 14, 5);
    MD5_FOUR(i_round, 52, 3, 12, 3, 10, 1);
    MD5_FOUR(i_round, 56, 3, 8, 15, 6, 13);
    MD5_FOUR(i_round, 60, 3, 4, 11, 2, 9);
#undef MD5_FOUR
#undef MD5_STEP
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void md5_bytes(Md5& md5, const std::uint8_t* bytes, std::size_t count)
{
    md5.length += count;
    if (md5.filled > 0) {
        std::size_t take = count < 64 - md5.filled ? count : 64 - md5.filled;
        std::memcpy(md5.block + md5.filled, bytes, take);
        md5.filled += take;
        bytes += take;
        count -= take;
        if (md5.filled < 64) return;
        md5_block(md5.state, md5.block);
        md5.filled = 0;
    }
    for (; count >= 64; bytes += 64, count -= 64) md5_block(md5.state, bytes);
    std::memcpy(md5.block, bytes, count);
    md5.filled = count;
}

std::string md5_hex(Md5& md5)
{
    const std::uint64_t bits = md5.length * 8;
    std::uint8_t pad[72] = {0x80};
    std::size_t pad_length = (md5.filled < 56 ? 56 : 120) - md5.filled;
    for (int i = 0; i < 8; ++i) pad[pad_length + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(bits >> (8 * i));
    md5_bytes(md5, pad, pad_length + 8);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t word : md5.state)
        for (int i = 0; i < 4; ++i) {
            std::uint8_t byte = static_cast<std::uint8_t>(word >> (8 * i));
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    return out;
}
