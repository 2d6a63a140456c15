// The IFID of a Z-code story, by the Treaty of Babel: the identifier that
// catalogues and IFDB know a story by.  Shared by tallique's catalogue and
// pelfry's listing, so that both give every story the same one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// "UUID://", an IFID of 8 to 63 digits, letters and hyphens, and "//": the
// brand by which a story names its own IFID.
constexpr std::size_t brand_prefix_length = 7;
constexpr std::size_t shortest_brand_ifid = 8;
constexpr std::size_t longest_brand_ifid = 63;
constexpr std::size_t longest_brand = brand_prefix_length + longest_brand_ifid + 2;

// The legacy IFID of the Z-code stories of the 1980s: "ZCODE-" release "-"
// serial, each character of the serial that is not a letter or digit written
// as '-', then "-" and the header's checksum in four upper-case hexadecimal
// digits when the serial starts with a digit other than 8 and is not
// 000000, 999999 or ------.
std::string legacy_ifid(unsigned release, const std::uint8_t* serial, unsigned checksum);

// Whether a story with this serial may carry an IFID brand that replaces
// its legacy IFID: serials that start with 8, 9 or 00 to 05 are Infocom's
// own dates and numbers, and their IFID is always the legacy one.
bool brand_allowed(const std::uint8_t* serial);

// The story's IFID: its brand (found in the story, "" for none) where the
// serial allows one, else the legacy IFID.
std::string story_ifid(unsigned release, const std::uint8_t* serial, unsigned checksum,
                       const std::string& brand);

// Looks for a whole brand in bytes; the offset of its "U" and its IFID, or
// false.  A brand cut off by the end of the bytes is not one.
bool find_brand(const std::uint8_t* bytes, std::size_t count, std::size_t& at, std::string& ifid);
