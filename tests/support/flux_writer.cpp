// Flux dumps for the tests: see flux_writer.h.
#include "support/flux_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "support/mfm_writer.h"

namespace {

void put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}
void append16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void append32(Bytes& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void append_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// MFM and FM cells, a clock cell and a data cell per bit.
struct CellWriter {
    Cells cells;
    bool fm;
    int last_data = 0;
    void byte(std::uint8_t v)
    {
        for (int k = 7; k >= 0; --k) {
            int d = (v >> k) & 1;
            cells.push_back(static_cast<std::uint8_t>(fm ? 1 : (last_data == 0 && d == 0)));
            cells.push_back(static_cast<std::uint8_t>(d));
            last_data = d;
        }
    }
    void raw16(std::uint16_t w)
    {
        for (int k = 15; k >= 0; --k) cells.push_back(static_cast<std::uint8_t>((w >> k) & 1));
        last_data = w & 1;
    }
};

// The writer's view of one sector's field: sync, mark, bytes, CRC.
void write_field(CellWriter& w, std::uint8_t mark, const Bytes& body, bool bad_crc)
{
    for (int k = 0; k < (w.fm ? 6 : 12); ++k) w.byte(0x00);
    Bytes covered;
    if (!w.fm) {
        for (int k = 0; k < 3; ++k) w.raw16(0x4489);
        covered = {0xA1, 0xA1, 0xA1};
    }
    // FM marks keep the clock pattern C7.
    if (w.fm) {
        std::uint16_t cells = 0;
        for (int k = 7; k >= 0; --k)
            cells = static_cast<std::uint16_t>((cells << 2) | (((0xC7 >> k) & 1) << 1) | ((mark >> k) & 1));
        w.raw16(cells);
    } else {
        w.byte(mark);
    }
    covered.push_back(mark);
    covered.insert(covered.end(), body.begin(), body.end());
    std::uint16_t crc = crc16_ccitt(covered);
    if (bad_crc) crc ^= 0x0101;
    for (std::uint8_t b : body) w.byte(b);
    w.byte(static_cast<std::uint8_t>(crc >> 8));
    w.byte(static_cast<std::uint8_t>(crc));
}

}  // namespace

Cells cells_of_bits(const Bytes& packed, std::size_t bit_count)
{
    Cells c(bit_count);
    for (std::size_t i = 0; i < bit_count; ++i) c[i] = static_cast<std::uint8_t>((packed[i >> 3] >> (7 - (i & 7))) & 1);
    return c;
}

Cells ibm_track(const std::vector<IbmSector>& sectors, const IbmTrackOptions& o)
{
    CellWriter w{{}, o.fm};
    const std::uint8_t filler = o.fm ? 0xFF : 0x4E;
    for (std::size_t k = 0; k < o.gap1; ++k) w.byte(filler);
    for (const IbmSector& s : sectors) {
        write_field(w, 0xFE,
                    {static_cast<std::uint8_t>(s.cylinder), static_cast<std::uint8_t>(s.head),
                     static_cast<std::uint8_t>(s.id), static_cast<std::uint8_t>(s.size_code)},
                    s.bad_id_crc);
        for (std::size_t k = 0; k < o.gap2; ++k) w.byte(filler);
        if (!s.no_data) write_field(w, s.deleted ? 0xF8 : 0xFB, s.data, s.bad_data_crc);
        for (std::size_t k = 0; k < o.gap3; ++k) w.byte(filler);
    }
    while (w.cells.size() < o.length * 16) w.byte(filler);
    return w.cells;
}

std::vector<IbmSector> ibm_sectors(const Bytes& image, std::size_t offset, int cylinder, int head,
                                   int first_id, int count, int size_code)
{
    std::vector<IbmSector> out;
    const std::size_t size = std::size_t{128} << size_code;
    for (int k = 0; k < count; ++k) {
        IbmSector s;
        s.cylinder = cylinder;
        s.head = head;
        s.id = first_id + k;
        s.size_code = size_code;
        const std::size_t at = offset + static_cast<std::size_t>(k) * size;
        s.data.assign(image.begin() + static_cast<std::ptrdiff_t>(at),
                      image.begin() + static_cast<std::ptrdiff_t>(at + size));
        out.push_back(std::move(s));
    }
    return out;
}

Cells amiga_track(int track, const std::uint8_t* data, const std::vector<int>& bad_data)
{
    CellWriter w{{}, false};
    for (int k = 0; k < 300; ++k) w.byte(0x00);  // the gap
    // A long word's odd bits (shifted down) or its even bits, at the data
    // cells; the checksums see only those cells, so they come from these.
    auto half = [](std::uint32_t v, bool odd) { return odd ? (v >> 1) & 0x55555555u : v & 0x55555555u; };
    auto put_half = [&](std::uint32_t bits) {
        for (int k = 15; k >= 0; --k) {
            int d = (bits >> (2 * k)) & 1;
            w.cells.push_back(static_cast<std::uint8_t>(w.last_data == 0 && d == 0));
            w.cells.push_back(static_cast<std::uint8_t>(d));
            w.last_data = d;
        }
    };
    for (int s = 0; s < 11; ++s) {
        w.byte(0x00);
        w.byte(0x00);
        w.raw16(0x4489);
        w.raw16(0x4489);
        const std::uint32_t info = 0xFF000000u | static_cast<std::uint32_t>(track) << 16 |
                                   static_cast<std::uint32_t>(s) << 8 | static_cast<std::uint32_t>(11 - s);
        std::uint32_t longs[128];
        std::uint32_t data_sum = 0;
        for (int k = 0; k < 128; ++k) {
            const std::uint8_t* p = data + s * 512 + k * 4;
            longs[k] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
            data_sum ^= half(longs[k], true) ^ half(longs[k], false);
        }
        for (int b : bad_data)
            if (b == s) data_sum ^= 1;
        const std::uint32_t header_sum = half(info, true) ^ half(info, false);  // the label is zeros
        put_half(half(info, true));
        put_half(half(info, false));
        for (int k = 0; k < 8; ++k) put_half(0);
        put_half(half(header_sum, true));
        put_half(half(header_sum, false));
        put_half(half(data_sum, true));
        put_half(half(data_sum, false));
        for (int k = 0; k < 128; ++k) put_half(half(longs[k], true));
        for (int k = 0; k < 128; ++k) put_half(half(longs[k], false));
    }
    return w.cells;
}

void add_transition(FluxTrack& f, std::size_t i)
{
    const std::uint32_t half = f.intervals[i] / 2;
    f.intervals[i] -= half;
    f.intervals.insert(f.intervals.begin() + static_cast<std::ptrdiff_t>(i), half);
    for (std::size_t& r : f.revolutions)
        if (r > i) ++r;
}

void delay_transition(FluxTrack& f, std::size_t i, std::uint32_t cell_ns)
{
    f.intervals[i] += cell_ns;
    f.intervals[i + 1] -= std::min(f.intervals[i + 1] / 2, cell_ns);
}

FluxTrack flux_of_cells(const Cells& cells, const FluxOptions& o, TrackPlace place)
{
    FluxTrack t;
    t.place = place;
    std::mt19937 random(o.seed);
    std::uniform_real_distribution<double> spread(-o.jitter, o.jitter);
    const double pi = 3.14159265358979323846;
    const std::size_t n = cells.size();
    double since = 0;  // time since the last transition
    for (int r = 0; r < o.revolutions; ++r) {
        bool first = true;
        for (std::size_t i = 0; i < n; ++i) {
            double speed = 1.0 + o.drift * std::sin(2 * pi * static_cast<double>(i) / static_cast<double>(n));
            since += o.cell_ns * speed;
            int cell = cells[i];
            if (r == o.damage_revolution && i >= o.damage_from && i < o.damage_to) cell ^= 1;
            if (cell == 0) continue;
            if (first) {
                t.revolutions.push_back(t.intervals.size());
                first = false;
            }
            t.intervals.push_back(static_cast<std::uint32_t>(std::lround(since * (1.0 + spread(random)))));
            since = 0;
        }
    }
    return t;
}

// ------------------------------------------------------------------- SCP --

Bytes scp_file(const std::vector<FluxTrack>& tracks, const ScpOptions& o)
{
    const int revs = tracks.empty() ? 1 : static_cast<int>(tracks[0].revolutions.size());
    Bytes f(0x2B0, 0);
    std::memcpy(f.data(), "SCP", 3);
    f[3] = 0x19;
    f[4] = o.disk_type;
    f[5] = static_cast<std::uint8_t>(revs);
    int last = 0;
    for (const FluxTrack& t : tracks) last = std::max(last, t.place.cylinder * 2 + t.place.head);
    f[6] = 0;
    f[7] = static_cast<std::uint8_t>(last);
    f[8] = 0x01;  // read from the index
    f[9] = 0;
    f[10] = o.heads;
    f[11] = static_cast<std::uint8_t>(o.resolution);
    const double tick = 25.0 * (o.resolution + 1);
    for (const FluxTrack& t : tracks) {
        const int number = t.place.cylinder * 2 + t.place.head;
        put32(f, 0x10 + 4 * static_cast<std::size_t>(number), static_cast<std::uint32_t>(f.size()));
        const std::size_t header = f.size();
        append_text(f, "TRK");
        f.push_back(static_cast<std::uint8_t>(number));
        f.resize(f.size() + 12 * static_cast<std::size_t>(revs));
        for (int r = 0; r < revs; ++r) {
            std::size_t from = t.revolutions[static_cast<std::size_t>(r)];
            std::size_t to = static_cast<std::size_t>(r + 1) < t.revolutions.size() ? t.revolutions[static_cast<std::size_t>(r) + 1]
                                                                                    : t.intervals.size();
            std::uint32_t words = 0;
            double duration = 0;
            const std::size_t data_at = f.size() - header;
            for (std::size_t i = from; i < to; ++i) {
                auto ticks = static_cast<std::uint32_t>(std::lround(t.intervals[i] / tick));
                duration += ticks;
                while (ticks >= 65536) {
                    f.push_back(0);
                    f.push_back(0);
                    ticks -= 65536;
                    ++words;
                }
                if (ticks == 0) ticks = 1;
                f.push_back(static_cast<std::uint8_t>(ticks >> 8));
                f.push_back(static_cast<std::uint8_t>(ticks));
                ++words;
            }
            const std::size_t e = header + 4 + 12 * static_cast<std::size_t>(r);
            put32(f, e, static_cast<std::uint32_t>(duration));
            put32(f, e + 4, words);
            put32(f, e + 8, static_cast<std::uint32_t>(data_at));
        }
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0x10; i < f.size(); ++i) sum += f[i];
    put32(f, 0x0C, sum);
    return f;
}

// ------------------------------------------------------------------- A2R --

namespace {

// A2R and WOZ flux: 125 ns ticks, 255 meaning "255 more, and go on".
void append_a2r_flux(Bytes& out, const FluxTrack& t, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        auto ticks = static_cast<std::uint32_t>(std::lround(t.intervals[i] / 125.0));
        if (ticks == 0) ticks = 1;
        while (ticks >= 255) {
            out.push_back(255);
            ticks -= 255;
        }
        out.push_back(static_cast<std::uint8_t>(ticks));
    }
}

std::uint32_t ticks_to(const FluxTrack& t, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = 0; i < to; ++i) sum += static_cast<double>(std::lround(t.intervals[i] / 125.0));
    return static_cast<std::uint32_t>(sum);
}

void append_chunk(Bytes& f, const char* id, const Bytes& body)
{
    append_text(f, id);
    append32(f, static_cast<std::uint32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
}

Bytes padded(const std::string& s, std::size_t n)
{
    Bytes b(n, ' ');
    std::memcpy(b.data(), s.data(), std::min(n, s.size()));
    return b;
}

}  // namespace

Bytes a2r_file(const std::vector<FluxTrack>& tracks, int version)
{
    Bytes f;
    append_text(f, version == 3 ? "A2R3" : "A2R2");
    f.insert(f.end(), {0xFF, 0x0A, 0x0D, 0x0A});
    Bytes info;
    info.push_back(version == 3 ? 1 : 1);
    Bytes creator = padded("pelfry tests", 32);
    info.insert(info.end(), creator.begin(), creator.end());
    info.push_back(1);  // 5.25-inch
    info.push_back(1);  // write protected
    info.push_back(0);  // not synchronised
    if (version == 3) info.push_back(0);  // no hard sectors
    append_chunk(f, "INFO", info);
    Bytes body;
    if (version == 3) {
        body.push_back(1);
        append32(body, 125000);  // picoseconds a tick
        body.insert(body.end(), 11, 0);
        for (const FluxTrack& t : tracks) {
            body.push_back('C');
            body.push_back(t.revolutions.size() > 1 ? 3 : 1);
            append16(body, static_cast<std::uint32_t>(t.place.cylinder * 4 + t.place.quarter));
            body.push_back(static_cast<std::uint8_t>(t.revolutions.size()));
            for (std::size_t r : t.revolutions) append32(body, ticks_to(t, r));
            Bytes data;
            append_a2r_flux(data, t, 0, t.intervals.size());
            append32(body, static_cast<std::uint32_t>(data.size()));
            body.insert(body.end(), data.begin(), data.end());
        }
        body.push_back('X');
        append_chunk(f, "RWCP", body);
    } else {
        for (const FluxTrack& t : tracks) {
            body.push_back(static_cast<std::uint8_t>(t.place.cylinder * 4 + t.place.quarter));
            body.push_back(t.revolutions.size() > 1 ? 3 : 1);
            Bytes data;
            append_a2r_flux(data, t, 0, t.intervals.size());
            append32(body, static_cast<std::uint32_t>(data.size()));
            // the loop point: the length of the first turn
            append32(body, t.revolutions.size() > 1 ? ticks_to(t, t.revolutions[1]) : ticks_to(t, t.intervals.size()));
            body.insert(body.end(), data.begin(), data.end());
        }
        body.push_back(0xFF);
        append_chunk(f, "STRM", body);
    }
    append_chunk(f, "META", Bytes{'t', 'i', 't', 'l', 'e', '\t', 'T', 'e', 's', 't', '\n'});
    return f;
}

// -------------------------------------------------------------- KryoFlux --

Bytes kryoflux_stream(const FluxTrack& t)
{
    Bytes f;
    std::uint32_t position = 0;  // bytes of the stream outside OOB blocks
    auto oob = [&](std::uint8_t type, const Bytes& body) {
        f.push_back(0x0D);
        f.push_back(type);
        append16(f, static_cast<std::uint32_t>(body.size()));
        f.insert(f.end(), body.begin(), body.end());
    };
    auto put = [&](std::uint8_t b) {
        f.push_back(b);
        ++position;
    };
    Bytes text;
    append_text(text, "name=KryoFlux DiskSystem, version=3.00s");
    text.push_back(0);
    oob(4, text);
    std::size_t next_rev = 0;
    std::uint32_t index_counter = 0;
    for (std::size_t i = 0; i < t.intervals.size(); ++i) {
        if (next_rev < t.revolutions.size() && t.revolutions[next_rev] == i) {
            Bytes body;
            append32(body, position);
            append32(body, 0);
            append32(body, index_counter += 3000000);
            oob(2, body);
            ++next_rev;
        }
        auto ticks = static_cast<std::uint32_t>(std::lround(t.intervals[i] * kryoflux_sample_hz / 1e9));
        if (i % 97 == 5) put(0x08);  // a Nop1 now and then, as the device sends
        while (ticks > 0xFFFF) {
            put(0x0B);
            ticks -= 0x10000;
        }
        if (ticks >= 0x0E && ticks <= 0xFF) {
            put(static_cast<std::uint8_t>(ticks));
        } else if (ticks < 0x800) {
            put(static_cast<std::uint8_t>(ticks >> 8));
            put(static_cast<std::uint8_t>(ticks));
        } else {
            put(0x0C);
            put(static_cast<std::uint8_t>(ticks >> 8));
            put(static_cast<std::uint8_t>(ticks));
        }
    }
    Bytes end;
    append32(end, position);
    append32(end, 0);
    oob(3, end);
    f.insert(f.end(), {0x0D, 0x0D, 0x0D, 0x0D});  // the end of the file
    return f;
}

// ------------------------------------------------------------------- HFE --

namespace {

std::uint8_t bit_reversed(std::uint8_t b)
{
    std::uint8_t r = 0;
    for (int k = 0; k < 8; ++k) r = static_cast<std::uint8_t>(r | ((b >> k) & 1) << (7 - k));
    return r;
}

}  // namespace

Bytes hfe_file(const std::vector<std::array<Cells, 2>>& cylinders, const HfeOptions& o)
{
    Bytes f(1024, 0xFF);
    std::memcpy(f.data(), o.version == 3 ? "HXCHFEV3" : "HXCPICFE", 8);
    f[8] = 0;
    f[9] = static_cast<std::uint8_t>(cylinders.size());
    f[10] = static_cast<std::uint8_t>(o.sides);
    f[11] = o.encoding;
    put16(f, 12, o.bitrate);
    put16(f, 14, 300);
    f[16] = o.interface_mode;
    f[17] = 1;
    put16(f, 18, 1);  // the track list in block 1
    f[20] = 0;
    f[21] = 0xFF;
    for (std::size_t c = 0; c < cylinders.size(); ++c) {
        // LSB first: the first cell in bit 0
        std::array<Bytes, 2> sides;
        for (int s = 0; s < 2; ++s) {
            const Cells& cells = cylinders[c][static_cast<std::size_t>(s < o.sides ? s : 0)];
            Bytes& b = sides[static_cast<std::size_t>(s)];
            if (o.version == 3) b.push_back(0x8F);  // SETINDEX
            if (o.version == 3 && o.opcodes) {
                // SETBITRATE: 36 MHz over twice the bit rate, its value
                // bit-reversed as every byte of the stream
                b.push_back(0x4F);
                b.push_back(bit_reversed(static_cast<std::uint8_t>(36000u / (2u * o.bitrate))));
            }
            std::size_t written = 0;  // bytes of cells so far
            for (std::size_t i = 0; i < cells.size();) {
                if (o.version == 3 && o.opcodes && ++written % 61 == 0) {
                    // a NOP, then SKIPBITS 3: a byte of which the first
                    // three cells are not the track's (the count
                    // bit-reversed too), the next five cells in its top bits
                    b.insert(b.end(), {0x0F, 0xCF, bit_reversed(3)});
                    std::uint8_t v = 0x07;
                    for (std::size_t k = 3; k < 8 && i < cells.size(); ++k, ++i)
                        v = static_cast<std::uint8_t>(v | cells[i] << k);
                    b.push_back(v);
                    continue;
                }
                std::uint8_t v = 0;
                for (std::size_t k = 0; k < 8 && i + k < cells.size(); ++k) v = static_cast<std::uint8_t>(v | cells[i + k] << k);
                i += 8;
                b.push_back(v);
                if (o.version == 3 && (v & 0x0F) == 0x0F) {
                    // a data byte that reads as an opcode: write its cells
                    // after a SKIPBITS of none
                    b.back() = 0xCF;
                    b.push_back(0);
                    b.push_back(v);
                }
            }
        }
        std::size_t side_len = std::max(sides[0].size(), sides[1].size());
        for (Bytes& b : sides) b.resize(side_len, o.version == 3 ? 0x0F : 0xAA);
        const std::size_t blocks = (side_len + 255) / 256;
        put16(f, 512 + 4 * c, static_cast<std::uint32_t>(f.size() / 512));
        put16(f, 512 + 4 * c + 2, static_cast<std::uint32_t>(side_len * 2));
        for (std::size_t k = 0; k < blocks; ++k) {
            for (int s = 0; s < 2; ++s) {
                for (std::size_t j = 0; j < 256; ++j) {
                    std::size_t at = k * 256 + j;
                    f.push_back(at < side_len ? sides[static_cast<std::size_t>(s)][at] : 0);
                }
            }
        }
    }
    return f;
}

// ------------------------------------------------------------ WOZ 2.1 --

Bytes woz_flux_file(const std::vector<FluxTrack>& tracks) { return woz_mixed_file(tracks, {}); }

Bytes woz_mixed_file(const std::vector<FluxTrack>& tracks, const std::vector<WozTrack>& bit_tracks,
                     bool tmap_names_flux)
{
    Bytes f;
    append_text(f, "WOZ2");
    f.insert(f.end(), {0xFF, 0x0A, 0x0D, 0x0A, 0, 0, 0, 0});
    Bytes info(60, 0);
    info[0] = 3;
    info[1] = 1;
    info[2] = 1;
    Bytes creator = padded("pelfry tests", 32);
    std::memcpy(info.data() + 5, creator.data(), 32);
    info[37] = 1;
    info[38] = 1;
    info[39] = 32;
    append_chunk(f, "INFO", info);
    // TRKS: 160 entries, then the flux data from block 3 on
    Bytes entries(160 * 8, 0);
    Bytes data;
    Bytes flux_map(160, 0xFF);
    Bytes tmap(160, 0xFF);
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const FluxTrack& t = tracks[k];
        Bytes bytes;
        append_a2r_flux(bytes, t, 0, t.revolutions.size() > 1 ? t.revolutions[1] : t.intervals.size());
        const std::size_t block = 3 + data.size() / 512;
        put16(entries, 8 * k, static_cast<std::uint32_t>(block));
        put16(entries, 8 * k + 2, static_cast<std::uint32_t>((bytes.size() + 511) / 512));
        put32(entries, 8 * k + 4, static_cast<std::uint32_t>(bytes.size()));
        bytes.resize((bytes.size() + 511) / 512 * 512, 0);
        data.insert(data.end(), bytes.begin(), bytes.end());
        const int q = t.place.cylinder * 4;
        for (int d = -1; d <= 1; ++d)
            if (q + d >= 0 && q + d < 160) {
                flux_map[static_cast<std::size_t>(q + d)] = static_cast<std::uint8_t>(k);
                if (tmap_names_flux) tmap[static_cast<std::size_t>(q + d)] = static_cast<std::uint8_t>(k);
            }
    }
    std::size_t entry = tracks.size();
    for (std::size_t t = 0; t < bit_tracks.size() && t < 40; ++t) {
        const WozTrack& w = bit_tracks[t];
        const int q = static_cast<int>(t) * 4;
        if (w.bit_count == 0 || flux_map[static_cast<std::size_t>(q)] != 0xFF) continue;
        Bytes bytes = w.bits;
        bytes.resize((w.bit_count + 7) / 8);
        const std::size_t block = 3 + data.size() / 512;
        put16(entries, 8 * entry, static_cast<std::uint32_t>(block));
        put16(entries, 8 * entry + 2, static_cast<std::uint32_t>((bytes.size() + 511) / 512));
        put32(entries, 8 * entry + 4, w.bit_count);
        bytes.resize((bytes.size() + 511) / 512 * 512, 0);
        data.insert(data.end(), bytes.begin(), bytes.end());
        for (int d = -1; d <= 1; ++d)
            if (q + d >= 0 && q + d < 160 && flux_map[static_cast<std::size_t>(q + d)] == 0xFF)
                tmap[static_cast<std::size_t>(q + d)] = static_cast<std::uint8_t>(entry);
        ++entry;
    }
    append_chunk(f, "TMAP", tmap);
    entries.insert(entries.end(), data.begin(), data.end());
    append_chunk(f, "TRKS", entries);
    // TRKS ends on a block boundary: the FLUX chunk starts a block, as
    // INFO says.
    const std::size_t flux_block = f.size() / 512;
    append_chunk(f, "FLUX", flux_map);
    put16(f, 20 + 46, static_cast<std::uint32_t>(flux_block));
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, f.data() + 12, static_cast<uInt>(f.size() - 12)));
    put32(f, 8, crc);
    return f;
}

// ------------------------------------------------------------------- MFI --

Bytes mfi_file(const std::vector<std::vector<std::uint32_t>>& tracks)
{
    Bytes f(32 + 16 * tracks.size(), 0);
    std::memcpy(f.data(), "MAMEFLOPPYIMAGE", 16);
    put32(f, 16, static_cast<std::uint32_t>(tracks.size()));
    put32(f, 20, 1);
    std::memcpy(f.data() + 24, "35  DSDD", 8);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        Bytes words;
        for (std::uint32_t w : tracks[t]) append32(words, w);
        uLongf packed_size = compressBound(static_cast<uLong>(words.size()));
        Bytes packed(packed_size);
        compress(packed.data(), &packed_size, words.data(), static_cast<uLong>(words.size()));
        packed.resize(packed_size);
        put32(f, 32 + 16 * t, static_cast<std::uint32_t>(f.size()));
        put32(f, 36 + 16 * t, static_cast<std::uint32_t>(packed.size()));
        put32(f, 40 + 16 * t, static_cast<std::uint32_t>(words.size()));
        put32(f, 44 + 16 * t, 1000);
        f.insert(f.end(), packed.begin(), packed.end());
    }
    return f;
}
