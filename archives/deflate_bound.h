// How far a deflated member or stream can grow.  Deflate cannot expand data
// by more than about 1032 to 1 (a run of 258 bytes coded in two bits, less
// the block overheads), so no member can hold more than that many bytes per
// compressed byte, plus some slack for tiny archives.  A larger size, said
// or met while inflating, is not deflate data but a lie or a bomb.
#pragma once

#include <cstdint>

constexpr std::uint64_t deflate_expansion = 1032;
constexpr std::uint64_t deflate_slack = 65536;

constexpr std::uint64_t inflated_size_bound(std::uint64_t compressed)
{
    return compressed * deflate_expansion + deflate_slack;
}
