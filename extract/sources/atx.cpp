// ATX images (the VAPI preservation format of Atari 8-bit floppies),
// converted here into the ATR image the Atari reader takes.
//
// An ATX file holds what the drive's controller saw on each track: every
// sector header it found, with the sector's number, the controller's status
// for it, its angular position and its data.  The file header (48 bytes,
// "AT8X" first) gives the disk's density (byte 18: 0 single, 1 enhanced,
// 2 double) and the offset of the first record (bytes 28 to 31).  Records
// follow one after another, each starting with its size (4 bytes) and type
// (2 bytes: 0 is a track).  A track record's header (32 bytes) gives the
// track number (byte 8, from 0), the count of sector headers (bytes 10-11),
// flags (bytes 16-19; 0x0002: recorded in MFM, as enhanced density tracks
// are) and the offset from the record's start to its chunks (bytes 20-23).
// The chunks each start with their size (4 bytes, 0 ends the list) and
// type (byte 4); the sector list (type 1) holds after its 8-byte header one
// 8-byte entry per sector header: number (from 1), status, position (2
// bytes) and the offset of the 128 data bytes from the record's start (4
// bytes).  All numbers are little-endian.
//
// Status bits (the controller's, as the format records them): 0x04 lost
// data, 0x08 CRC error, 0x10 data missing (nothing stored), 0x20 deleted
// data mark, 0x40 extended data (weak bits; the stored bytes are one
// reading).  Copy-protected disks carry several headers with one sector
// number on a track (phantom sectors); the drive returns whichever comes
// round first, so for the plain image the first copy without lost data,
// CRC error or missing data is taken, else the first copy as stored.
//
// Single density disks have 40 tracks of 18 sectors (720 sectors),
// enhanced density ones 40 tracks of 26 (1040): the file header's density
// or any track's MFM flag says which.  Double density disks (256-byte
// sectors) are not the Atari reader's and are refused.  Sector s of track
// t is sector t * per_track + s of the ATR image.  The ATR has the 16-byte
// header the Atari reader expects.  Sectors with errors, missing ones and
// those not on any track are marked damaged, named by the ATX's own
// numbers (track from 0, sector within the track from 1).  Records of other
// types, tracks past 39, sector numbers outside the track and chunks other
// than the sector list are passed over.
#include <string>

#include "extract/layouts/atari.h"
#include "extract/images/converters.h"

namespace {

constexpr std::size_t file_header_size = 48;
constexpr std::size_t track_header_size = 32;
constexpr std::size_t chunk_header_size = 8;
constexpr std::size_t sector_entry_size = 8;
constexpr std::size_t sector_size = atr_sector_size;
constexpr int tracks = 40;

constexpr std::uint8_t status_lost_data = 0x04;
constexpr std::uint8_t status_crc_error = 0x08;
constexpr std::uint8_t status_missing_data = 0x10;
constexpr std::uint8_t error_bits = status_lost_data | status_crc_error | status_missing_data;

constexpr std::uint16_t record_track = 0x0000;
constexpr std::uint32_t track_flag_mfm = 0x0002;
constexpr std::uint8_t chunk_sector_list = 0x01;

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t le32(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// The copy of one sector that the image takes.
struct Chosen {
    bool seen = false;
    std::uint8_t status = 0;
    const std::uint8_t* data = nullptr;  // null: nothing stored
};

std::string reason(const Chosen& c)
{
    if (!c.seen) return "sector not found";
    if (c.status & status_missing_data) return "data missing";
    if (c.status & status_crc_error) return "CRC error";
    return "lost data";
}

// One track record: the sector list's entries, each checked against the
// record's bounds.  False when the record is not sound.
bool read_track(const std::uint8_t* rec, std::size_t rec_size, int per_track, Chosen* chosen)
{
    const std::size_t sector_count = le16(rec + 10);
    std::size_t at = le32(rec + 20);
    if (at < track_header_size || at > rec_size) return false;
    // Each chunk is at least 8 bytes, so the walk ends within the record.
    while (rec_size - at >= chunk_header_size) {
        const std::size_t chunk = le32(rec + at);
        if (chunk == 0) return true;
        if (chunk < chunk_header_size || chunk > rec_size - at) return false;
        if (rec[at + 4] == chunk_sector_list) {
            if (sector_count > (chunk - chunk_header_size) / sector_entry_size) return false;
            for (std::size_t i = 0; i < sector_count; ++i) {
                const std::uint8_t* e = rec + at + chunk_header_size + i * sector_entry_size;
                const int number = e[0];
                const std::uint8_t status = e[1];
                const std::size_t data = le32(e + 4);
                const std::uint8_t* bytes = nullptr;
                if (!(status & status_missing_data)) {
                    if (data > rec_size || rec_size - data < sector_size) return false;
                    bytes = rec + data;
                }
                if (number < 1 || number > per_track) continue;
                Chosen& c = chosen[number - 1];
                const bool better = !c.seen || ((c.status & error_bits) && !(status & error_bits));
                if (better) c = Chosen{true, status, bytes};
            }
        }
        at += chunk;
    }
    // The list ran to the record's end without its terminator: some
    // writers leave it out.
    return at == rec_size;
}

} // namespace

const char* convert_atx(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    const char* const bad = "Disk image has bad format";
    if (size < file_header_size || data[0] != 'A' || data[1] != 'T' || data[2] != '8' || data[3] != 'X')
        return bad;
    const std::uint8_t density = data[18];
    if (density > 1) return bad;  // double density: 256-byte sectors, not the reader's disks

    // The records, each checked whole before any is used.  A track
    // recorded in MFM (flag 0x0002 of its header) belongs to an enhanced
    // density disk even where the file header says single density.
    std::size_t start = le32(data + 28);
    if (start < file_header_size || start > size) return bad;
    bool enhanced = density == 1;
    int track_records = 0;
    for (std::size_t at = start; at < size;) {
        if (size - at < 8) return bad;
        const std::size_t rec = le32(data + at);
        if (rec < 8 || rec > size - at) return bad;
        if (le16(data + at + 4) == record_track) {
            if (rec < track_header_size) return bad;
            ++track_records;
            Chosen probe[26];
            if (!read_track(data + at, rec, 26, probe)) return bad;
            if (le32(data + at + 16) & track_flag_mfm) enhanced = true;
        }
        at += rec;
    }
    if (track_records == 0) return bad;

    const int per_track = enhanced ? 26 : 18;
    const std::size_t sectors = static_cast<std::size_t>(tracks * per_track);
    Chosen chosen[tracks][26];
    bool track_seen[tracks] = {};
    for (std::size_t at = start; at < size;) {
        const std::size_t rec = le32(data + at);
        if (le16(data + at + 4) == record_track) {
            const int track = data[at + 8];
            // A second record of a track adds nothing: the first is the
            // track as the drive read it.
            if (track < tracks && !track_seen[track]) {
                track_seen[track] = true;
                read_track(data + at, rec, per_track, chosen[track]);
            }
        }
        at += rec;
    }

    start_atr_image(out.image, static_cast<std::size_t>(sectors));
    out.made = "an ATR image";

    for (int t = 0; t < tracks; ++t)
        for (int s = 0; s < per_track; ++s) {
            const Chosen& c = chosen[t][s];
            const std::size_t offset =
                atr_header_size + (static_cast<std::size_t>(t * per_track + s)) * sector_size;
            if (c.data != nullptr)
                for (std::size_t i = 0; i < sector_size; ++i) out.image[offset + i] = c.data[i];
            if (c.seen && !(c.status & error_bits)) continue;
            out.damage.push_back({static_cast<std::int64_t>(offset), static_cast<std::int32_t>(sector_size),
                                  "Warning: track " + std::to_string(t) + " sector " +
                                      std::to_string(s + 1) + " is marked damaged in the image (" +
                                      reason(c) + ")."});
        }
    return nullptr;
}
