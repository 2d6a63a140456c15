// ShrinkIt (NuFX) archives, from the NuFX file type note ($E0/8002), its
// addendum and the notes on ShrinkIt's compression; Binary II from its file
// type note ($E0/8000).  All numbers are little-endian.
//
// Master header, 48 bytes: "NuFile" with the top bit set on every other
// byte (4E F5 46 E9 6C E5), its CRC, the count of records (+8, 32 bits),
// dates, the version, the archive's length.  Then the records, each:
//
//   +0   "NuFX" the same way (4E F5 46 D8), the header's CRC
//   +6   attrib_count: the header's length up to and including the
//        filename length
//   +8   version; +10 the count of threads (32 bits)
//   +16  the file system's separator character
//   +26  extra type: for a disk, its count of blocks
//   +30  storage type: for a disk, its block size (512)
//   at attrib_count - 2: the length of the name kept in the header (old
//        records), and the name
//   then 16 bytes a thread: class (0 message, 2 data, 3 filename), format
//        (0 stored, 1 squeeze, 2 LZW/1, 3 LZW/2, 4 and 5 compress, 6
//        deflate, 7 bzip2), kind (for data: 0 data fork, 1 disk image,
//        2 resource fork), CRC, thread_eof (its length unpacked: for a
//        filename the name's length), comp_thread_eof (its bytes in the
//        archive)
//   then each thread's bytes, in the threads' order.
//
// ShrinkIt's LZW works on 4096-byte chunks (a 5.25-inch track); the last is
// padded with zeros and the length comes from the thread or the record.
// Each chunk is run-length encoded first (<delimiter> <byte> <count - 1>
// for a run, the delimiter named in the thread's header; a chunk whose
// run-length form would not be shorter is kept as it is, 4096 bytes), then
// LZW coded, 9- to 12-bit codes packed from the low bit up, code 0x100
// clearing the table and 0x101 the first new entry (a chunk LZW would not
// shrink is kept as its run-length form):
//
//   LZW/1: CRC (2), disk volume (1), delimiter (1); each chunk: its length
//          after run-length encoding (2), an LZW flag byte, the data.  The
//          table starts afresh with each chunk.
//   LZW/2: disk volume (1), delimiter (1); each chunk: its run-length
//          length in bits 0-12 and the LZW flag in bit 15 (2), when LZW the
//          chunk's whole length (2, not relied on: some writers put it big
//          end first), the data.  The table lives on from chunk to chunk
//          until a clear code or a chunk stored without LZW.
//
// A Binary II archive is entries of a 128-byte header (0A 47 4C, the file's
// length at 0x14 in 24 bits, its name at 0x17 behind a length byte, ID
// byte 02 at 0x12) and the file padded to 128 bytes; a NuFX archive sent in
// one (.bxy) is read as the archive, other entries as files.
//
// The CRCs (of the headers, of LZW/1's data, of a version-3 thread) are not
// checked: a story's own checksum judges its bytes, and a disk's file
// system its structure.
//
// Bounds: every field is checked against the archive's size before it is
// read; a chunk decodes to 4096 bytes at most and a member to its length;
// every loop ends with the archive's bytes or the member's length.
#include "extract/sources/nufx.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "story/bytes.h"

namespace {

constexpr std::uint8_t master_id[6] = {0x4E, 0xF5, 0x46, 0xE9, 0x6C, 0xE5};
constexpr std::uint8_t record_id[4] = {0x4E, 0xF5, 0x46, 0xD8};
constexpr std::size_t master_bytes = 48;
constexpr std::size_t record_fixed = 0x3A;  // a version-0 record's header, with the filename length
constexpr std::size_t thread_bytes = 16;
constexpr std::size_t chunk_bytes = 4096;
constexpr std::size_t largest_disk = 65535u * 512u;
constexpr std::size_t largest_file = 0xFFFFFF;  // ProDOS's 24-bit length
constexpr std::size_t binary2_header = 128;
// A member may unpack to no more than this many times its bytes in the
// archive (and 64 KiB), the bound a zip member's deflate has: ShrinkIt's
// LZW makes a track of zeros of some 20 bytes, 200 times less; and all the
// members together to 4 GiB - 1.
constexpr std::uint64_t expansion_bound = 1032;
constexpr std::uint64_t expansion_slack = 64 << 10;
constexpr std::uint64_t total_bound = (std::uint64_t{1} << 32) - 1;

enum : unsigned { class_message = 0, class_data = 2, class_filename = 3 };
enum : unsigned { kind_data_fork = 0, kind_disk = 1 };
enum : unsigned { format_stored = 0, format_lzw1 = 2, format_lzw2 = 3 };

// The bytes of the archive not read yet.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool has(std::size_t n) const { return n <= size - at; }
};

// ShrinkIt's LZW decoder: the table, and where the codes of a thread are.
struct Lzw {
    std::array<std::uint16_t, 4096> prefix{};
    std::array<std::uint8_t, 4096> suffix{};
    std::array<std::uint8_t, 4096> stack{};
    unsigned next = 0x101;   // the next entry
    int previous = -1;       // the code before, -1 after a clear
    std::uint8_t first = 0;  // the first byte of the previous code's string

    void clear()
    {
        next = 0x101;
        previous = -1;
    }
    // The width of the next code: 9 bits while the entries it may name fit.
    int width() const { return next + 1 < 0x200 ? 9 : next + 1 < 0x400 ? 10 : next + 1 < 0x800 ? 11 : 12; }

    // Decodes codes from in[0, n) until out holds want bytes; returns the
    // bytes of in the codes took, or 0 when the codes do not make want
    // bytes (damaged).
    std::size_t decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t want)
    {
        std::size_t bit = 0, made = 0;
        while (made < want) {
            const int w = width();
            if ((bit + static_cast<std::size_t>(w) + 7) / 8 > n) return 0;
            unsigned code = 0;
            for (int k = 0; k < w; ++k, ++bit)
                code |= static_cast<unsigned>((in[bit / 8] >> (bit % 8)) & 1u) << k;
            if (code == 0x100) {
                clear();
                continue;
            }
            // The string of the code, last byte first.
            std::size_t depth = 0;
            unsigned c = code;
            if (code >= next) {
                // Only the entry being made (the previous string and its
                // own first byte) may be named before it is in the table.
                if (code != next || previous < 0) return 0;
                stack[depth++] = first;
                c = static_cast<unsigned>(previous);
            }
            while (c > 0xFF) {
                if (depth >= stack.size()) return 0;
                stack[depth++] = suffix[c];
                c = prefix[c];
            }
            if (depth >= stack.size()) return 0;
            stack[depth++] = static_cast<std::uint8_t>(c);
            const std::uint8_t head = static_cast<std::uint8_t>(c);
            if (previous >= 0 && next < 0x1000) {
                prefix[next] = static_cast<std::uint16_t>(previous);
                suffix[next] = head;
                ++next;
            }
            if (depth > want - made) return 0;
            while (depth > 0) out[made++] = stack[--depth];
            previous = static_cast<int>(code);
            first = head;
        }
        return (bit + 7) / 8;
    }
};

// Undoes the run-length form of a chunk into 4096 bytes; false when it does
// not make exactly that many.
bool expand_runs(const std::uint8_t* in, std::size_t n, std::uint8_t delimiter, std::uint8_t* out)
{
    std::size_t made = 0;
    for (std::size_t i = 0; i < n;) {
        if (in[i] != delimiter) {
            if (made == chunk_bytes) return false;
            out[made++] = in[i++];
            continue;
        }
        if (n - i < 3) return false;
        const std::size_t count = std::size_t{in[i + 2]} + 1;
        if (count > chunk_bytes - made) return false;
        std::memset(out + made, in[i + 1], count);
        made += count;
        i += 3;
    }
    return made == chunk_bytes;
}

// Decodes a thread of ShrinkIt's LZW into length bytes.
bool decode_lzw(const std::uint8_t* in, std::size_t n, bool lzw2, std::size_t length, std::vector<std::uint8_t>& out)
{
    Reader r{in, n};
    if (!r.has(lzw2 ? 2 : 4)) return false;
    r.at = lzw2 ? 1 : 3;  // the CRC and the disk volume
    const std::uint8_t delimiter = in[r.at++];
    Lzw lzw;
    std::vector<std::uint8_t> runs(2 * chunk_bytes);
    std::uint8_t chunk[chunk_bytes];
    out.clear();
    while (out.size() < length) {
        if (!r.has(lzw2 ? 2 : 3)) return false;
        const unsigned word = le16(in + r.at);
        std::size_t run_length = lzw2 ? (word & 0x1FFF) : word;
        bool lzw_coded = lzw2 ? (word & 0x8000) != 0 : in[r.at + 2] != 0;
        r.at += lzw2 ? 2 : 3;
        if (run_length > runs.size()) return false;
        if (lzw2 && lzw_coded) {
            if (!r.has(2)) return false;
            r.at += 2;  // the chunk's length, not relied on
        }
        if (lzw_coded) {
            if (!lzw2) lzw.clear();
            const std::size_t took = lzw.decode(in + r.at, r.size - r.at, runs.data(), run_length);
            if (took == 0) return false;
            r.at += took;
        } else {
            if (!r.has(run_length)) return false;
            std::memcpy(runs.data(), in + r.at, run_length);
            r.at += run_length;
            lzw.clear();
        }
        if (run_length == chunk_bytes) {
            std::memcpy(chunk, runs.data(), chunk_bytes);
        } else if (!expand_runs(runs.data(), run_length, delimiter, chunk)) {
            return false;
        }
        const std::size_t take = std::min(chunk_bytes, length - out.size());
        out.insert(out.end(), chunk, chunk + take);
    }
    return true;
}

struct Thread {
    unsigned cls, format, kind;
    std::uint32_t eof, comp_eof;
    std::size_t data;  // where its bytes start in the archive
};

// One record at r.at: its member, or the failure.
Failure read_record(Reader& r, NufxMember& m, bool& has_member, std::uint64_t& total)
{
    constexpr Failure broken = Failure::cannot_read_archive;
    const std::uint8_t* d = r.data;
    const std::size_t start = r.at;
    if (!r.has(record_fixed) || std::memcmp(d + start, record_id, 4) != 0) return broken;
    const std::size_t attrib = le16(d + start + 6);
    if (attrib < record_fixed || !r.has(attrib)) return broken;
    const std::uint32_t threads = le32(d + start + 10);
    const std::uint8_t separator = d[start + 16];
    const std::uint32_t blocks = le32(d + start + 26);
    const unsigned block_size = le16(d + start + 30);
    const std::size_t name_length = le16(d + start + attrib - 2);
    if (!r.has(attrib + name_length)) return broken;
    std::string name(reinterpret_cast<const char*>(d + start + attrib), name_length);
    r.at = start + attrib + name_length;
    if (threads > (r.size - r.at) / thread_bytes) return broken;

    std::vector<Thread> list;
    std::size_t data = r.at + threads * thread_bytes;
    for (std::uint32_t t = 0; t < threads; ++t) {
        const std::uint8_t* h = d + r.at + t * thread_bytes;
        Thread th{le16(h), le16(h + 2), le16(h + 4), le32(h + 8), le32(h + 12), data};
        if (th.comp_eof > r.size - data) return broken;
        data += th.comp_eof;
        list.push_back(th);
    }
    r.at = data;

    const Thread* chosen = nullptr;
    for (const Thread& th : list) {
        if (th.cls == class_filename && th.format == format_stored) {
            const std::size_t n = std::min<std::size_t>(th.eof, th.comp_eof);
            name.assign(reinterpret_cast<const char*>(d + th.data), n);
        }
        if (th.cls == class_data && th.kind == kind_disk) chosen = &th;
    }
    if (chosen == nullptr)
        for (const Thread& th : list)
            if (th.cls == class_data && th.kind == kind_data_fork) {
                chosen = &th;
                break;
            }
    for (char& c : name) {
        if (separator != 0 && c == static_cast<char>(separator)) c = '/';
        if (c == '\0') c = '_';
    }
    m.name = name.empty() ? "(no name)" : name;
    has_member = chosen != nullptr;
    if (!has_member) return Failure::none;

    m.disk = chosen->kind == kind_disk;
    std::size_t length = chosen->eof;
    if (m.disk && blocks > 0 && block_size > 0 && std::uint64_t{blocks} * block_size <= largest_disk)
        length = std::size_t{blocks} * block_size;
    if (length > (m.disk ? largest_disk : largest_file)) return Failure::member_damaged;
    if (length > expansion_bound * chosen->comp_eof + expansion_slack || length > total_bound - total)
        return Failure::member_too_large;
    total += length;
    const std::uint8_t* in = d + chosen->data;
    switch (chosen->format) {
    case format_stored:
        if (chosen->comp_eof < length) return Failure::member_damaged;
        m.bytes.assign(in, in + length);
        return Failure::none;
    case format_lzw1:
    case format_lzw2:
        if (length == 0) {
            m.bytes.clear();
            return Failure::none;
        }
        return decode_lzw(in, chosen->comp_eof, chosen->format == format_lzw2, length, m.bytes)
                   ? Failure::none
                   : Failure::member_damaged;
    default:
        return Failure::member_method_unsupported;
    }
}

Failure read_archive(const std::uint8_t* data, std::size_t size, NufxMemberFn member, void* context,
                     std::string* failed_member, std::uint64_t& total)
{
    if (!nufx_signature(data, size) || size < master_bytes) return Failure::cannot_read_archive;
    const std::uint32_t records = le32(data + 8);
    Reader r{data, size, master_bytes};
    for (std::uint32_t k = 0; k < records && r.at < size; ++k) {
        NufxMember m;
        bool has = false;
        const Failure f = read_record(r, m, has, total);
        if (f != Failure::none) {
            if (failed_member != nullptr) *failed_member = m.name;
            return f;
        }
        if (has && !member(context, m)) return Failure::none;
    }
    return Failure::none;
}

} // namespace

bool nufx_signature(const std::uint8_t* head, std::size_t length)
{
    return length >= sizeof master_id && std::memcmp(head, master_id, sizeof master_id) == 0;
}

bool binary2_signature(const std::uint8_t* head, std::size_t length)
{
    return length >= 0x13 && head[0] == 0x0A && head[1] == 0x47 && head[2] == 0x4C && head[0x12] == 0x02;
}

Failure read_nufx(const std::uint8_t* data, std::size_t size, NufxMemberFn member, void* context,
                  std::string* failed_member)
{
    std::uint64_t total = 0;
    if (!binary2_signature(data, size)) return read_archive(data, size, member, context, failed_member, total);
    // Binary II: entry after entry, each file padded to 128 bytes.
    for (std::size_t at = 0; at < size;) {
        if (size - at < binary2_header || !binary2_signature(data + at, size - at)) return Failure::cannot_read_archive;
        const std::uint8_t* h = data + at;
        const std::size_t length = std::size_t{le16(h + 0x14)} | std::size_t{h[0x16]} << 16;
        const std::size_t name_length = std::min<std::size_t>(h[0x17], 64);
        const std::size_t file = at + binary2_header;
        if (length > size - file) return Failure::cannot_read_archive;
        const std::uint8_t* bytes = data + file;
        if (nufx_signature(bytes, length)) {
            const Failure f = read_archive(bytes, length, member, context, failed_member, total);
            if (f != Failure::none) return f;
        } else if (length > 0) {
            NufxMember m;
            m.name.assign(reinterpret_cast<const char*>(h + 0x18), name_length);
            m.bytes.assign(bytes, bytes + length);
            if (!member(context, m)) return Failure::none;
        }
        const std::size_t padded = (length + binary2_header - 1) / binary2_header * binary2_header;
        if (padded > size - file) break;  // the last entry's padding may be cut off
        at = file + padded;
        if (h[0x7F] == 0) break;  // no file follows
    }
    return Failure::none;
}
