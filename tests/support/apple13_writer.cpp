#include "support/apple13_writer.h"

#include <stdexcept>

const std::string order13_logical = "0123456789ABC";
const std::string order13_physical = "0A741B852C963";

const std::uint8_t gcr53_table[32] = {
    0xAB, 0xAD, 0xAE, 0xAF, 0xB5, 0xB6, 0xB7, 0xBA, 0xBB, 0xBD, 0xBE, 0xBF, 0xD6, 0xD7, 0xDA, 0xDB,
    0xDD, 0xDE, 0xDF, 0xEA, 0xEB, 0xED, 0xEE, 0xEF, 0xF5, 0xF6, 0xF7, 0xFA, 0xFB, 0xFD, 0xFE, 0xFF,
};

namespace {

constexpr int tracks = 35;
constexpr int sectors = 13;
constexpr int gap1 = 40;  // sync bytes before each address field
constexpr int gap2 = 6;   // between address and data field
constexpr int header_bytes = 3 + 8 + 3;
constexpr int data_bytes = 3 + 411 + 3;

int digit(char c) { return c >= 'A' ? c - 'A' + 10 : c - '0'; }

// One disk byte and whether it is a sync byte (written with a zero after it
// on a bit track).
struct DiskByte {
    std::uint8_t value;
    bool sync;
};

std::vector<DiskByte> track_disk_bytes(const std::uint8_t* track, int t, std::uint8_t volume)
{
    std::vector<DiskByte> out;
    auto put = [&](std::uint8_t b) { out.push_back({b, false}); };
    auto put3 = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c) {
        put(a);
        put(b);
        put(c);
    };
    auto sync = [&](int n) {
        for (int i = 0; i < n; ++i) out.push_back({0xFF, true});
    };
    auto put44 = [&](std::uint8_t v) {
        put(static_cast<std::uint8_t>((v >> 1) | 0xAA));
        put(static_cast<std::uint8_t>(v | 0xAA));
    };
    for (int k = 0; k < sectors; ++k) {
        const int s = digit(order13_physical[static_cast<std::size_t>(k)]);
        sync(gap1);
        put3(0xD5, 0xAA, 0xB5);
        const std::uint8_t tr = static_cast<std::uint8_t>(t), se = static_cast<std::uint8_t>(s);
        put44(volume);
        put44(tr);
        put44(se);
        put44(static_cast<std::uint8_t>(volume ^ tr ^ se));
        put3(0xDE, 0xAA, 0xEB);
        sync(gap2);
        put3(0xD5, 0xAA, 0xAD);
        for (std::uint8_t b : encode_53_sector(track + s * 256)) put(b);
        put3(0xDE, 0xAA, 0xEB);
    }
    return out;
}

} // namespace

// DOS 3.2's way: five bytes at a time, into index x counting down from 50,
// the high five bits of each into its own 51-value run of the primary
// buffer; the low three bits of the first three stay in T0, T1, T2, and the
// fourth and fifth bytes' low bits are shifted in behind them, bit 0 into
// T2, bit 1 into T1, bit 2 into T0.  T0..T2 go to the three runs of the
// secondary buffer; the last byte's high bits end the primary buffer and
// its low three bits the secondary.  Written: the secondary buffer from its
// end down, then the primary from its start up, each value exclusive-ored
// with the one before, and the last value as the checksum.
Bytes encode_53_sector(const std::uint8_t* data)
{
    std::uint8_t primary[256];
    std::uint8_t secondary[154];
    int y = 0;
    for (int x = 50; x >= 0; --x) {
        unsigned t0 = data[y], t1 = data[y + 1], t2 = data[y + 2];
        unsigned d = data[y + 3], e = data[y + 4];
        primary[x] = static_cast<std::uint8_t>(t0 >> 3);
        primary[51 + x] = static_cast<std::uint8_t>(t1 >> 3);
        primary[102 + x] = static_cast<std::uint8_t>(t2 >> 3);
        primary[153 + x] = static_cast<std::uint8_t>(d >> 3);
        primary[204 + x] = static_cast<std::uint8_t>(e >> 3);
        t2 = t2 << 1 | (d & 1);
        t1 = t1 << 1 | (d >> 1 & 1);
        t0 = t0 << 1 | (d >> 2 & 1);
        t2 = t2 << 1 | (e & 1);
        t1 = t1 << 1 | (e >> 1 & 1);
        t0 = t0 << 1 | (e >> 2 & 1);
        secondary[x] = static_cast<std::uint8_t>(t0 & 0x1F);
        secondary[51 + x] = static_cast<std::uint8_t>(t1 & 0x1F);
        secondary[102 + x] = static_cast<std::uint8_t>(t2 & 0x1F);
        y += 5;
    }
    primary[255] = static_cast<std::uint8_t>(data[255] >> 3);
    secondary[153] = static_cast<std::uint8_t>(data[255] & 7);

    Bytes out;
    std::uint8_t previous = 0;
    auto put = [&](std::uint8_t v) {
        out.push_back(gcr53_table[(v ^ previous) & 0x1F]);
        previous = v;
    };
    for (int i = 153; i >= 0; --i) put(secondary[i]);
    for (int i = 0; i < 256; ++i) put(primary[i]);
    out.push_back(gcr53_table[previous]);
    return out;
}

std::size_t d13_sector_offset(const std::string& order, int n)
{
    return static_cast<std::size_t>((n / sectors) * sectors + digit(order[static_cast<std::size_t>(n % sectors)])) * 256;
}

Bytes d13_image(const Bytes& data, int first_sector, const std::string& order, std::uint32_t filler_seed)
{
    Bytes image = pseudo_random_bytes(d13_size, filler_seed);
    for (std::size_t i = 0; i < data.size(); i += 256) {
        const int n = first_sector + static_cast<int>(i / 256);
        if (n >= tracks * sectors) throw std::invalid_argument("data runs off the disk");
        const std::size_t at = d13_sector_offset(order, n);
        for (std::size_t k = 0; k < 256; ++k) image[at + k] = i + k < data.size() ? data[i + k] : 0;
    }
    return image;
}

Bytes thirteen_sector_track_bytes(const std::uint8_t* track, int t, std::uint8_t volume)
{
    Bytes out;
    for (const DiskByte& b : track_disk_bytes(track, t, volume)) out.push_back(b.value);
    return out;
}

std::size_t thirteen_data_field_at(int n)
{
    std::size_t k = order13_physical.find(static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10));
    return k * (gap1 + header_bytes + gap2 + data_bytes) + gap1 + header_bytes + gap2;
}

WozTrack thirteen_sector_track(const std::uint8_t* track, int t, std::uint8_t volume)
{
    WozTrack w;
    for (const DiskByte& b : track_disk_bytes(track, t, volume)) put_disk_byte(w, b.value, b.sync ? 9 : 8);
    return w;
}

std::vector<WozTrack> d13_tracks(const Bytes& d13, bool turned)
{
    if (d13.size() != d13_size) throw std::invalid_argument("not a 13-sector image");
    std::vector<WozTrack> out;
    for (int t = 0; t < tracks; ++t) {
        WozTrack w = thirteen_sector_track(&d13[static_cast<std::size_t>(t) * d13_track_bytes], t);
        out.push_back(turned ? turn_track(w, woz_default_turn(t, w.bit_count)) : w);
    }
    return out;
}

Bytes woz_from_d13(const Bytes& d13, int version)
{
    WozFileOptions o;
    o.version = version;
    o.boot_format = 2;
    return woz_file(d13_tracks(d13), o);
}

Bytes nib_from_d13(const Bytes& d13)
{
    if (d13.size() != d13_size) throw std::invalid_argument("not a 13-sector image");
    constexpr std::size_t nib_track = 6656;
    Bytes nib;
    for (int t = 0; t < tracks; ++t) {
        Bytes bytes = thirteen_sector_track_bytes(&d13[static_cast<std::size_t>(t) * d13_track_bytes], t);
        bytes.resize(nib_track, 0xFF);
        const std::size_t turn = (static_cast<std::size_t>(t) * 577 + 101) % nib_track;
        for (std::size_t i = 0; i < nib_track; ++i) nib.push_back(bytes[(i + turn) % nib_track]);
    }
    return nib;
}
