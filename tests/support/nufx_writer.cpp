#include "support/nufx_writer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t chunk_bytes = 4096;
constexpr std::uint8_t delimiter = 0xDB;

void put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
}

void append16(Bytes& b, unsigned v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

// A chunk's run-length form: runs of four or more, and every delimiter, as
// <delimiter> <byte> <count - 1>.
Bytes runs_of(const std::uint8_t* chunk)
{
    Bytes out;
    for (std::size_t i = 0; i < chunk_bytes;) {
        std::size_t n = 1;
        while (i + n < chunk_bytes && n < 256 && chunk[i + n] == chunk[i]) ++n;
        if (n >= 4 || chunk[i] == delimiter) {
            out.push_back(delimiter);
            out.push_back(chunk[i]);
            out.push_back(std::uint8_t(n - 1));
        } else {
            out.insert(out.end(), chunk + i, chunk + i + n);
        }
        i += n;
    }
    return out;
}

// LZW with a fresh table: 9- to 12-bit codes from the low bit up, the first
// new entry 0x101, the width that of the entry the next code may make.
Bytes lzw_of(const Bytes& in)
{
    std::vector<std::uint16_t> table(4096 * 256, 0);  // (prefix, byte) -> code; 0: none
    unsigned next = 0x101;
    Bytes out;
    std::size_t bit = 0;
    auto emit = [&](unsigned code) {
        const int width = next < 0x200 ? 9 : next < 0x400 ? 10 : next < 0x800 ? 11 : 12;
        for (int k = 0; k < width; ++k, ++bit) {
            if (bit % 8 == 0) out.push_back(0);
            out.back() = std::uint8_t(out.back() | ((code >> k) & 1u) << (bit % 8));
        }
    };
    if (in.empty()) return out;
    unsigned prefix = in[0];
    for (std::size_t i = 1; i < in.size(); ++i) {
        const std::uint16_t known = table[prefix * 256 + in[i]];
        if (known != 0) {
            prefix = known;
            continue;
        }
        emit(prefix);
        if (next < 0x1000) table[prefix * 256 + in[i]] = std::uint16_t(next++);
        prefix = in[i];
    }
    emit(prefix);
    return out;
}

} // namespace

std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t n, std::uint16_t seed)
{
    std::uint16_t crc = seed;
    for (std::size_t i = 0; i < n; ++i) {
        crc = std::uint16_t(crc ^ (data[i] << 8));
        for (int k = 0; k < 8; ++k) crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

Bytes nufx_lzw1(const Bytes& data)
{
    Bytes padded = data;
    padded.resize((data.size() + chunk_bytes - 1) / chunk_bytes * chunk_bytes, 0);
    Bytes out;
    append16(out, crc16_xmodem(padded.data(), padded.size()));
    out.push_back(254);  // the disk volume
    out.push_back(delimiter);
    for (std::size_t at = 0; at < padded.size(); at += chunk_bytes) {
        Bytes rle = runs_of(padded.data() + at);
        if (rle.size() >= chunk_bytes) rle.assign(padded.begin() + std::ptrdiff_t(at), padded.begin() + std::ptrdiff_t(at + chunk_bytes));
        const Bytes lzw = lzw_of(rle);
        const bool coded = lzw.size() < rle.size();
        append16(out, unsigned(rle.size()));
        out.push_back(coded ? 1 : 0);
        const Bytes& body = coded ? lzw : rle;
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

Bytes make_nufx(const std::vector<NufxRecord>& records)
{
    Bytes out(48, 0);
    const std::uint8_t master_id[] = {0x4E, 0xF5, 0x46, 0xE9, 0x6C, 0xE5};
    std::copy(std::begin(master_id), std::end(master_id), out.begin());
    put32(out, 8, std::uint32_t(records.size()));
    put16(out, 0x1C, 2);  // master version
    for (const NufxRecord& r : records) {
        Bytes h(0x3C, 0);
        const std::uint8_t record_id[] = {0x4E, 0xF5, 0x46, 0xD8};
        std::copy(std::begin(record_id), std::end(record_id), h.begin());
        put16(h, 6, 0x3C);  // attrib_count: through the filename length
        put16(h, 8, 1);     // record version
        put32(h, 10, r.name_in_thread ? 2 : 1);
        put16(h, 14, 1);  // ProDOS
        h[16] = '/';
        h[18] = 0xE3;
        if (r.disk) {
            put32(h, 26, std::uint32_t(r.data.size() / 512));
            put16(h, 30, 512);
        } else {
            put32(h, 22, 0x06);
            put16(h, 30, 2);
        }
        if (!r.name_in_thread) {
            put16(h, 0x3A, unsigned(r.name.size()));
            for (char c : r.name) h.push_back(std::uint8_t(c));
        }
        const Bytes body = r.format == 2 ? nufx_lzw1(r.data) : r.data;
        auto thread = [&](unsigned cls, unsigned format, unsigned kind, std::size_t eof, std::size_t comp) {
            Bytes t(16, 0);
            put16(t, 0, cls);
            put16(t, 2, format);
            put16(t, 4, kind);
            put32(t, 8, std::uint32_t(eof));
            put32(t, 12, std::uint32_t(comp));
            h.insert(h.end(), t.begin(), t.end());
        };
        const std::size_t name_room = std::max<std::size_t>(32, r.name.size());
        if (r.name_in_thread) thread(3, 0, 0, r.name.size(), name_room);
        thread(2, unsigned(r.format), r.disk ? 1 : 0, r.data.size(), body.size());
        put16(h, 4, crc16_xmodem(h.data() + 6, h.size() - 6, 0));
        out.insert(out.end(), h.begin(), h.end());
        if (r.name_in_thread) {
            Bytes name(name_room, 0);
            std::copy(r.name.begin(), r.name.end(), name.begin());
            out.insert(out.end(), name.begin(), name.end());
        }
        out.insert(out.end(), body.begin(), body.end());
    }
    put32(out, 0x26, std::uint32_t(out.size()));
    put16(out, 6, crc16_xmodem(out.data() + 8, 40, 0));
    return out;
}

Bytes make_binary2(const std::string& name, const Bytes& data, int files_after)
{
    Bytes h(128, 0);
    h[0] = 0x0A;
    h[1] = 0x47;
    h[2] = 0x4C;
    h[3] = 0xE3;
    const bool nufx = data.size() >= 6 && data[0] == 0x4E && data[1] == 0xF5;
    h[4] = nufx ? 0xE0 : 0x06;
    put16(h, 5, nufx ? 0x8002 : 0);
    h[7] = 1;
    put16(h, 8, unsigned((data.size() + 511) / 512));
    h[0x12] = 0x02;
    put16(h, 0x14, unsigned(data.size() & 0xFFFF));
    h[0x16] = std::uint8_t(data.size() >> 16);
    h[0x17] = std::uint8_t(name.size());
    std::copy(name.begin(), name.end(), h.begin() + 0x18);
    h[0x7E] = 1;
    h[0x7F] = std::uint8_t(files_after);
    Bytes out = h;
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + 127) / 128 * 128, 0);
    return out;
}
