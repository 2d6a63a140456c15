// The Apple II's 6-and-2 code, shared by the readers of its disk bytes (the
// nibble image reader and the WOZ converter): each six-bit value is written
// as one of the 64 disk bytes whose top bit is set, that hold two
// neighbouring one bits below it, and at most one pair of neighbouring zero
// bits (what the controller can read back without losing its place).
#pragma once

#include <cstdint>

// The 64 disk bytes of the code in increasing order; the k-th stands for the
// value k.  Any other disk byte is not a code byte.
constexpr std::uint8_t gcr62_code_bytes[64] = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE,
    0xAF, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE,
    0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3, 0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD,
    0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF2,
    0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};
constexpr std::uint8_t gcr62_not_code = 0xFF;

// Disk byte -> its six-bit value, or gcr62_not_code.
struct Gcr62ReadTable {
    std::uint8_t value[256];
    constexpr Gcr62ReadTable() : value()
    {
        for (std::uint8_t& v : value) v = gcr62_not_code;
        for (int k = 0; k < 64; ++k) value[gcr62_code_bytes[k]] = static_cast<std::uint8_t>(k);
    }
};
constexpr Gcr62ReadTable gcr62_read_table;
