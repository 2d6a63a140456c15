// The IFID by the treaty's rules for Z-code, and the brand search.
#include "catalogue/ifid.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char brand_start[] = "UUID://";
constexpr std::size_t serial_length = 6;

bool is_letter_or_digit(std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ifid_char(std::uint8_t c) { return is_letter_or_digit(c) || c == '-'; }

} // namespace

std::string legacy_ifid(unsigned release, const std::uint8_t* serial, unsigned checksum)
{
    std::string s(serial_length, '-');
    for (std::size_t i = 0; i < serial_length; ++i)
        if (is_letter_or_digit(serial[i])) s[i] = static_cast<char>(serial[i]);
    std::string ifid = "ZCODE-" + std::to_string(release) + "-" + s;
    bool dated = s[0] >= '0' && s[0] <= '9' && s[0] != '8';
    if (dated && s != "000000" && s != "999999" && s != "------") {
        char sum[8];
        std::snprintf(sum, sizeof sum, "-%04X", checksum & 0xFFFF);
        ifid += sum;
    }
    return ifid;
}

bool brand_allowed(const std::uint8_t* serial)
{
    if (serial[0] == '8' || serial[0] == '9') return false;
    if (serial[0] == '0' && serial[1] >= '0' && serial[1] <= '5') return false;
    return true;
}

std::string story_ifid(unsigned release, const std::uint8_t* serial, unsigned checksum,
                       const std::string& brand)
{
    if (!brand.empty() && brand_allowed(serial)) return brand;
    return legacy_ifid(release, serial, checksum);
}

bool find_brand(const std::uint8_t* bytes, std::size_t count, std::size_t& at, std::string& ifid)
{
    std::size_t from = 0;
    while (from + brand_prefix_length + shortest_brand_ifid + 2 <= count) {
        const void* hit = std::memchr(bytes + from, 'U', count - from);
        if (hit == nullptr) return false;
        std::size_t u = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
        from = u + 1;
        if (u + brand_prefix_length > count ||
            std::memcmp(bytes + u, brand_start, brand_prefix_length) != 0)
            continue;
        std::size_t i = u + brand_prefix_length;
        std::size_t end = i;
        while (end < count && end - i < longest_brand_ifid + 1 && is_ifid_char(bytes[end])) ++end;
        std::size_t length = end - i;
        if (length < shortest_brand_ifid || length > longest_brand_ifid) continue;
        if (end + 2 > count || bytes[end] != '/' || bytes[end + 1] != '/') continue;
        at = u;
        ifid.assign(reinterpret_cast<const char*>(bytes + i), length);
        return true;
    }
    return false;
}
