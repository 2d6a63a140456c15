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
// reading).  Each track record becomes a sector track, its sectors in the
// order stored; copy-protected disks carry several headers with one sector
// number on a track (phantom sectors), which the Atari layout
// (extract/layouts/atari.h) chooses among.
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

#include "extract/sources/converters.h"
#include "extract/layouts/atari.h"
#include "story/bytes.h"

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

std::string reason(const Sector* c)
{
    if (c == nullptr) return "sector not found";
    if (c->status[0] & status_missing_data) return "data missing";
    if (c->status[0] & status_crc_error) return "CRC error";
    return "lost data";
}

std::string damage_warning(int track, int sector, const Sector* c)
{
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " is marked damaged in the image (" + reason(c) + ").";
}

// One track record: the sector list's entries, each checked against the
// record's bounds, as sectors.  False when the record is not sound.  Of
// the copies of one number only the first and the first good one can be
// chosen, so only those are kept: a record of thousands of phantom entries
// keeps at most two sectors a number.
bool read_track(const std::uint8_t* rec, std::size_t rec_size, SectorTrack& track)
{
    constexpr int most_sectors = 26;
    enum : std::uint8_t { none, damaged_copy, good_copy };
    std::uint8_t kept[most_sectors + 1] = {};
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
                const std::uint8_t status = e[1];
                const std::size_t data = le32(e + 4);
                if (!(status & status_missing_data) && (data > rec_size || rec_size - data < sector_size))
                    return false;
                const int number = e[0];
                const bool good = !(status & error_bits);
                if (number < 1 || number > most_sectors || kept[number] == good_copy ||
                    (kept[number] == damaged_copy && !good))
                    continue;
                kept[number] = good ? good_copy : damaged_copy;
                Sector& s = track.sectors.emplace_back();
                s.cylinder = rec[8];
                s.id = number;
                s.status[0] = status;
                s.state = (status & status_missing_data) ? SectorState::missing
                          : good                          ? SectorState::good
                                                          : SectorState::data_error;
                if (!(status & status_missing_data)) s.data.assign(rec + data, rec + data + sector_size);
            }
        }
        at += chunk;
    }
    // The list ran to the record's end without its terminator: some
    // writers leave it out.
    return at == rec_size;
}

} // namespace

Failure convert_atx(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    constexpr Failure bad = Failure::bad_format;
    if (size < file_header_size || data[0] != 'A' || data[1] != 'T' || data[2] != '8' || data[3] != 'X')
        return bad;
    const std::uint8_t density = data[18];
    if (density > 1) return bad;  // double density: 256-byte sectors, not the reader's disks

    // The records, each checked whole before any is used.  A track
    // recorded in MFM (flag 0x0002 of its header) belongs to an enhanced
    // density disk even where the file header says single density.  A
    // second record of a track adds nothing: the first is the track as the
    // drive read it.
    std::size_t start = le32(data + 28);
    if (start < file_header_size || start > size) return bad;
    bool enhanced = density == 1;
    int track_records = 0;
    std::vector<SectorTrack> track(tracks);
    bool track_seen[tracks] = {};
    for (std::size_t at = start; at < size;) {
        if (size - at < 8) return bad;
        const std::size_t rec = le32(data + at);
        if (rec < 8 || rec > size - at) return bad;
        if (le16(data + at + 4) == record_track) {
            if (rec < track_header_size) return bad;
            ++track_records;
            const int t = data[at + 8];
            SectorTrack read;
            read.place.cylinder = t;
            if (!read_track(data + at, rec, read)) return bad;
            if (le32(data + at + 16) & track_flag_mfm) enhanced = true;
            if (t < tracks && !track_seen[t]) {
                track_seen[t] = true;
                track[static_cast<std::size_t>(t)] = std::move(read);
            }
        }
        at += rec;
    }
    if (track_records == 0) return bad;

    lay_out_atr(track, enhanced ? 26 : 18, damage_warning, out);
    return Failure::none;
}
