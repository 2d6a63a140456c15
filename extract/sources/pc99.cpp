// PC99 track dumps of TI-99/4A disks.
//
// The dump holds every track's bytes as the controller wrote them when it
// formatted the disk and then the sectors, without their clocks: 40 tracks
// of side 0 (from track 0), then the 40 of side 1 (also from track 0), each
// of a fixed length, a single-sided disk leaving side 1 blank.  In single
// density (FM, the TI controller's FD1771) a track is 3253 bytes: 16 bytes
// 00, nine sectors of 334 bytes (6 bytes 00, the ID address mark FE,
// cylinder, head, sector, size code 01, the CRC, 11 bytes FF, 6 bytes 00,
// the data address mark FB, 256 bytes of data, the CRC, 45 bytes FF), then
// 231 bytes FF.  In double density (MFM) 6872 bytes: 40 bytes 4E, eighteen
// sectors of 340 bytes (10 bytes 00, A1 A1 A1 FE, the ID, the CRC, 22 bytes
// 4E, 12 bytes 00, A1 A1 A1 FB, the data, the CRC, 24 bytes 4E), then 712
// bytes 4E.  A CRC written as F7 F7 stands for the CRC the controller
// writes when given F7 at formatting; other bytes are kept as they are.
//
// The source gives the bytes back their cells, as the controller recorded
// them (FM: a clock before every data bit, the address marks with clock
// pattern C7; MFM: a clock between two zero bits, the A1 of the marks
// without the clock between bits 4 and 3), with the CRCs the F7 bytes stand
// for, and the IBM FM and MFM codecs read the sectors from them.  The marks
// are found as the controller finds them: an ID mark behind a 00 byte (FM)
// or A1 A1 A1 (MFM), the data mark within the next 43 bytes after the ID
// field, its data field as long as the ID's size code says; the bytes in
// between are gaps, written as plain bytes.
//
// The sectors go to the TI layout (layouts/ti_order.h) by their ID fields:
// 40 cylinders, side 1 when any of its tracks holds a sector, the sectors
// a track side 0's first track holds (9 in FM; 16 or 18 in MFM).
#include <algorithm>
#include <cstdio>

#include "extract/codecs/ibm_mfm.h"
#include "extract/layouts/ti_order.h"
#include "extract/sources/ti_rx.h"

namespace {

constexpr int pc99_cylinders = 40;

// The cells of a track, written a byte at a time.
struct CellWriter {
    BitTrack track;
    bool mfm;
    int last_bit = 0;
    void cell(int c)
    {
        if ((track.bit_count & 7) == 0) track.bits.push_back(0);
        if (c != 0) track.bits.back() = static_cast<std::uint8_t>(track.bits.back() | 0x80 >> (track.bit_count & 7));
        ++track.bit_count;
    }
    // A byte of data; clock_mask clears the clock cells of its set bits
    // (FM marks: the inverse of C7; MFM A1: 0x04, the clock before bit 2).
    void byte(std::uint8_t value, std::uint8_t clock_mask = 0)
    {
        for (int b = 7; b >= 0; --b) {
            const int d = value >> b & 1;
            int clock = mfm ? (last_bit == 0 && d == 0) : 1;
            if ((clock_mask >> b & 1) != 0) clock = 0;
            cell(clock);
            cell(d);
            last_bit = d;
        }
    }
};

// A field from its first mark byte on: its bytes, then its CRC (computed
// where the dump keeps F7 F7).
void write_field(CellWriter& w, const std::uint8_t* field, std::size_t n, const std::uint8_t* crc_bytes,
                 std::uint16_t preset)
{
    for (std::size_t i = 0; i < n; ++i) w.byte(field[i]);
    if (crc_bytes[0] == 0xF7 && crc_bytes[1] == 0xF7) {
        const std::uint16_t crc = ibm_crc16(field, n, preset);
        w.byte(static_cast<std::uint8_t>(crc >> 8));
        w.byte(static_cast<std::uint8_t>(crc));
    } else {
        w.byte(crc_bytes[0]);
        w.byte(crc_bytes[1]);
    }
}

// Whether the mark `mark` (one of marks) begins at i: behind a 00 byte in
// FM, behind A1 A1 A1 in MFM.
bool mark_at(const std::uint8_t* t, std::size_t n, std::size_t i, bool mfm, bool data_mark)
{
    if (i >= n) return false;
    const std::uint8_t m = t[i];
    const bool kind = data_mark ? (m == 0xFB || m == 0xF8) : m == 0xFE;
    if (!kind) return false;
    if (mfm) return i >= 4 && t[i - 1] == 0xA1 && t[i - 2] == 0xA1 && t[i - 3] == 0xA1 && t[i - 4] != 0xA1;
    return i >= 1 && t[i - 1] == 0x00;
}

// The crc preset of a field behind its A1 A1 A1 (MFM): their CRC.
std::uint16_t mfm_preset()
{
    static const std::uint8_t syncs[3] = {0xA1, 0xA1, 0xA1};
    return ibm_crc16(syncs, 3);
}

BitTrack cells_of_track(const std::uint8_t* t, std::size_t n, bool mfm)
{
    CellWriter w{{}, mfm};
    w.track.bits.reserve(n * 2 + 1);
    const std::uint16_t preset = mfm ? mfm_preset() : 0xFFFF;
    const std::uint8_t fm_mark_mask = static_cast<std::uint8_t>(~0xC7);
    std::size_t i = 0;
    // Writes bytes up to `to`, the A1s of an MFM mark at its end without
    // their clock.
    auto gap_to = [&](std::size_t to) {
        for (; i < to; ++i) w.byte(t[i], mfm && i + 3 >= to && t[i] == 0xA1 ? 0x04 : 0);
    };
    for (;;) {
        std::size_t id = i;
        while (id < n && !mark_at(t, n, id, mfm, false)) ++id;
        if (id + 7 > n) break;
        gap_to(id);
        if (!mfm) w.byte(t[i], fm_mark_mask), ++i;
        write_field(w, t + (mfm ? id : id + 1), mfm ? 5 : 4, t + id + 5, mfm ? preset : ibm_crc16(t + id, 1));
        i = id + 7;
        // The data mark within the 43 bytes after the ID field.
        std::size_t dm = i;
        while (dm < n && dm < i + 43 && !mark_at(t, n, dm, mfm, true)) ++dm;
        const std::size_t length = std::size_t{128} << (t[id + 4] & 3);
        if (dm >= n || dm >= i + 43 || dm + 1 + length + 2 > n) continue;
        gap_to(dm);
        if (!mfm) w.byte(t[i], fm_mark_mask), ++i;
        write_field(w, t + (mfm ? dm : dm + 1), mfm ? 1 + length : length, t + dm + 1 + length,
                    mfm ? preset : ibm_crc16(t + dm, 1));
        i = dm + 1 + length + 2;
    }
    gap_to(n);
    return std::move(w.track);
}

std::string pc99_warning(int cylinder, int head, int sector)
{
    char line[112];
    std::snprintf(line, sizeof line,
                  "Warning: side %d track %d sector %d could not be read cleanly from the PC99 image.", head,
                  cylinder, sector);
    return line;
}

} // namespace

bool pc99_first_track(const std::uint8_t* head, std::size_t head_length, std::size_t size)
{
    if (size == pc99_fm_bytes) return head_length > 22 && head[21] == 0x00 && head[22] == 0xFE;
    if (size == pc99_mfm_bytes)
        return head_length > 53 && head[50] == 0xA1 && head[51] == 0xA1 && head[52] == 0xA1 && head[53] == 0xFE;
    return false;
}

Failure convert_pc99(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    if (size != pc99_fm_bytes && size != pc99_mfm_bytes) return Failure::bad_format;
    const bool mfm = size == pc99_mfm_bytes;
    const std::size_t track_bytes = mfm ? pc99_mfm_track_bytes : pc99_fm_track_bytes;
    std::vector<SectorTrack> tracks;
    bool side1 = false;
    int spt = 0;
    for (std::size_t k = 0; k < pc99_tracks; ++k) {
        const BitTrack cells = cells_of_track(data + k * track_bytes, track_bytes, mfm);
        SectorTrack t = mfm ? decode_ibm_mfm(cells) : decode_ibm_fm(cells);
        t.place.cylinder = static_cast<int>(k % pc99_cylinders);
        t.place.head = static_cast<int>(k / pc99_cylinders);
        if (t.place.head == 1 && !t.sectors.empty()) side1 = true;
        if (k == 0)
            for (const Sector& s : t.sectors)
                if (s.state != SectorState::header_error && s.id < 18) spt = std::max(spt, s.id + 1);
        tracks.push_back(std::move(t));
    }
    if (spt == 0) return Failure::bad_format;
    spt = mfm ? (spt > 16 ? 18 : 16) : 9;
    lay_out_ti_sectors(tracks, pc99_cylinders, side1 ? 2 : 1, spt, pc99_warning, out);
    out.made = "a V9T9 sector image";
    return Failure::none;
}
