// The recording codes the flux reading decodes with, each over its codec
// (extract/codecs/) at its nominal cell time (extract/flux/pll.h), and the
// trials that tell from the first track whether a disk is of one.
#include <vector>

#include "extract/codecs/amiga_mfm.h"
#include "extract/codecs/apple_gcr.h"
#include "extract/codecs/commodore_gcr.h"
#include "extract/codecs/ibm_mfm.h"
#include "extract/flux/pll.h"
#include "extract/machines/machines.h"

namespace {

std::uint32_t apple_cell_ns(int) { return cell_time::apple_gcr; }
std::uint32_t c64_cell_ns(int track) { return cell_time::c64_zone_ns(track); }
std::uint32_t mfm_dd_cell_ns(int) { return cell_time::mfm_dd; }
std::uint32_t mfm_hd_cell_ns(int) { return cell_time::mfm_hd; }
std::uint32_t fm_cell_ns(int) { return cell_time::fm; }

// The Apple II's track read as the controller reads it: both kinds of
// address field, each with its data fields.
bool read_apple(const BitTrack& bits, AppleTrackReading& r)
{
    if (bits.bit_count == 0 || bits.bit_count > apple_max_track_bits) return false;
    std::vector<std::uint8_t> bytes(apple_max_read);
    std::vector<std::uint32_t> where(apple_max_read);
    read_apple_track(cells_of(bits), r, bytes.data(), where.data());
    return true;
}

SectorTrack decode_apple_62(const BitTrack& bits, int, int)
{
    AppleTrackReading r;
    if (!read_apple(bits, r)) {
        SectorTrack none;
        none.place = bits.place;
        return none;
    }
    return std::move(r.sectors);
}

SectorTrack decode_apple_53(const BitTrack& bits, int, int)
{
    AppleTrackReading r;
    if (!read_apple(bits, r)) {
        SectorTrack none;
        none.place = bits.place;
        return none;
    }
    return std::move(r.thirteen_sectors);
}

SectorTrack decode_commodore(const BitTrack& bits, int track, int sectors)
{
    SectorTrack out;
    out.place = bits.place;
    read_commodore_track(cells_of(bits), track, sectors, out);
    return out;
}

SectorTrack decode_amiga(const BitTrack& bits, int, int) { return decode_amiga_mfm(bits); }
SectorTrack decode_mfm(const BitTrack& bits, int, int) { return decode_ibm_mfm(bits); }
SectorTrack decode_fm(const BitTrack& bits, int, int) { return decode_ibm_fm(bits); }

} // namespace

const TrackCode apple_62_code{"Apple II GCR, 6-and-2", apple_cell_ns, decode_apple_62};
const TrackCode apple_53_code{"Apple II GCR, 5-and-3", apple_cell_ns, decode_apple_53};
const TrackCode commodore_gcr_code{"Commodore 1541 GCR", c64_cell_ns, decode_commodore};
const TrackCode amiga_mfm_code{"Amiga MFM", mfm_dd_cell_ns, decode_amiga};
const TrackCode ibm_mfm_dd_code{"IBM MFM, double density", mfm_dd_cell_ns, decode_mfm};
const TrackCode ibm_mfm_hd_code{"IBM MFM, high density", mfm_hd_cell_ns, decode_mfm};
const TrackCode ibm_fm_code{"IBM FM", fm_cell_ns, decode_fm};

bool found_good_sectors(const TrackCode& code, const BitTrack& cells, SectorTrack& first)
{
    if (cells.bit_count == 0) return false;
    first = code.decode(cells, 1, 21);
    return good_count(first) > 0;
}

// An address field is three marks, four bytes and a checksum: other cells
// read at 4 us hold one by chance now and then (a 1541's track does), so
// the fields alone do not find a disk: a sector whose data field's checksum
// is right behind one does.
bool found_apple16_fields(const TrackCode&, const BitTrack& cells, SectorTrack& first)
{
    AppleTrackReading r;
    if (!read_apple(cells, r)) return false;
    first = std::move(r.sectors);
    return r.sixteen_fields > 0 && good_count(first) > 0;
}

bool found_apple13_fields(const TrackCode&, const BitTrack& cells, SectorTrack& first)
{
    AppleTrackReading r;
    if (!read_apple(cells, r)) return false;
    first = std::move(r.thirteen_sectors);
    return r.sixteen_fields == 0 && r.thirteen_fields > 0 && good_count(first) > 0;
}
