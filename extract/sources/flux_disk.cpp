// From flux and bit-cell tracks to a machine's bare image: see flux_disk.h.
#include "extract/sources/flux_disk.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "extract/codecs/amiga_mfm.h"
#include "extract/codecs/apple_gcr.h"
#include "extract/codecs/commodore_gcr.h"
#include "extract/codecs/ibm_mfm.h"
#include "extract/flux/pll.h"
#include "extract/layouts/amiga.h"
#include "extract/layouts/apple13.h"
#include "extract/layouts/apple_order.h"
#include "extract/layouts/atari.h"
#include "extract/layouts/c64_zones.h"
#include "extract/layouts/cpc.h"
#include "extract/layouts/oric.h"
#include "extract/layouts/pc_volume.h"
#include "extract/sources/a2r.h"
#include "extract/sources/hfe.h"
#include "extract/sources/kryoflux.h"
#include "extract/sources/mfi.h"
#include "extract/sources/scp.h"

namespace {

constexpr int apple_disk_type = 0x20;  // as SCP numbers an Apple II disk

enum class Machine { none, apple2, apple13, c64, amiga, cpc, oric, pc, atari_fm, atari_mfm, pc_hd };

// One track of the file, flux or cells, at its place.
struct Track {
    const FluxTrack* flux = nullptr;
    const BitTrack* bits = nullptr;
    TrackPlace place() const { return flux != nullptr ? flux->place : bits->place; }
};

// The cells of revolution k (and `extra` after it); a bit track has one.
BitTrack cells_of_turn(const Track& t, std::size_t k, std::size_t extra, std::uint32_t cell_ns)
{
    if (t.flux != nullptr) return revolution_bits(*t.flux, k, extra, pll_tuning(cell_ns));
    if (k == 0) return *t.bits;
    return {};
}

std::size_t turns_of(const Track& t)
{
    if (t.flux == nullptr) return 1;
    return std::max<std::size_t>(1, t.flux->revolutions.size());
}

// Takes into `into` each sector of `from` whose number it lacks or holds
// in a worse state.
void merge(SectorTrack& into, SectorTrack&& from)
{
    for (Sector& s : from.sectors) {
        auto same = std::find_if(into.sectors.begin(), into.sectors.end(), [&](const Sector& o) { return o.id == s.id; });
        if (same == into.sectors.end())
            into.sectors.push_back(std::move(s));
        else if (sector_rank(s.state) < sector_rank(same->state))
            *same = std::move(s);
    }
}

std::size_t good_count(const SectorTrack& t)
{
    return static_cast<std::size_t>(std::count_if(t.sectors.begin(), t.sectors.end(),
                                                  [](const Sector& s) { return s.state == SectorState::good; }));
}

std::uint32_t cell_ns_of(Machine m, int track_number)
{
    switch (m) {
    case Machine::apple2:
    case Machine::apple13: return cell_time::apple_gcr;
    case Machine::c64: return cell_time::c64_zone_ns(track_number);
    case Machine::atari_fm: return cell_time::fm;
    case Machine::pc_hd: return cell_time::mfm_hd;
    default: return cell_time::mfm_dd;
    }
}

// The sectors of one turn's cells with the machine's codec.
SectorTrack decode_cells(Machine m, const BitTrack& bits, int track_number, int sector_count)
{
    SectorTrack out;
    out.place = bits.place;
    if (bits.bit_count == 0) return out;
    switch (m) {
    case Machine::apple2:
    case Machine::apple13: {
        if (bits.bit_count > apple_max_track_bits) return out;
        AppleTrackReading r;
        std::vector<std::uint8_t> bytes(apple_max_read);
        std::vector<std::uint32_t> where(apple_max_read);
        read_apple_track(cells_of(bits), r, bytes.data(), where.data());
        return std::move(m == Machine::apple2 ? r.sectors : r.thirteen_sectors);
    }
    case Machine::c64:
        read_commodore_track(cells_of(bits), track_number, sector_count, out);
        return out;
    case Machine::amiga: return decode_amiga_mfm(bits);
    case Machine::atari_fm: return decode_ibm_fm(bits);
    default: return decode_ibm_mfm(bits);
    }
}

// How the tracks are read.  When more_turns is set, the flux tracks hold
// their first turn alone (and its overlap), and it gives a track with more
// turns where the first leaves a sector unread: the sectors are then those
// of that track read as a whole.
struct Reading {
    std::function<FluxTrack(const FluxTrack&)> more_turns;
};

// The sectors of a track: its first turn, then turn by turn (each with the
// next) while a sector of the expected count is not good.
SectorTrack read_track(const Reading& reading, Machine m, const Track& first, int track_number, int sector_count)
{
    const std::uint32_t cell_ns = cell_ns_of(m, track_number);
    SectorTrack best = decode_cells(m, cells_of_turn(first, 0, 0, cell_ns), track_number, sector_count);
    Track t = first;
    FluxTrack whole;
    if (reading.more_turns && first.flux != nullptr && good_count(best) < static_cast<std::size_t>(sector_count)) {
        whole = reading.more_turns(*first.flux);
        t.flux = &whole;
    }
    const std::size_t turns = turns_of(t);
    for (std::size_t k = 0; k < turns && good_count(best) < static_cast<std::size_t>(sector_count); ++k)
        merge(best, decode_cells(m, cells_of_turn(t, k, 1, cell_ns), track_number, sector_count));
    best.place = first.place();
    return best;
}

// --- finding the machine --------------------------------------------------

bool all_of_size(const SectorTrack& t, std::size_t bytes)
{
    return std::all_of(t.sectors.begin(), t.sectors.end(),
                       [&](const Sector& s) { return s.state != SectorState::good || s.data.size() == bytes; });
}

int lowest_id(const SectorTrack& t)
{
    int low = 256;
    for (const Sector& s : t.sectors)
        if (s.state == SectorState::good) low = std::min(low, s.id);
    return low;
}

// The machine an IBM MFM track of good sectors belongs to.
Machine ibm_machine(const SectorTrack& t, bool high_density)
{
    if (high_density) return Machine::pc_hd;
    const int low = lowest_id(t);
    if (all_of_size(t, 512) && ((low & 0x3F) == 0x01) && (low == 0xC1 || low == 0x41)) return Machine::cpc;
    if (all_of_size(t, 256)) return Machine::oric;
    if (all_of_size(t, 128)) return Machine::atari_mfm;
    return Machine::pc;
}

struct Finding {
    Machine machine = Machine::none;
};

Finding try_codec(Machine m, const Track& first)
{
    Finding f;
    BitTrack bits = cells_of_turn(first, 0, 0, cell_ns_of(m, 1));
    if (m == Machine::apple2) {
        if (bits.bit_count == 0 || bits.bit_count > apple_max_track_bits) return f;
        AppleTrackReading r;
        std::vector<std::uint8_t> bytes(apple_max_read);
        std::vector<std::uint32_t> where(apple_max_read);
        read_apple_track(cells_of(bits), r, bytes.data(), where.data());
        if (r.sixteen_fields > 0) f.machine = m;
        else if (r.thirteen_fields > 0) f.machine = Machine::apple13;
        return f;
    }
    SectorTrack t = decode_cells(m, bits, 1, 21);
    if (good_count(t) == 0) return f;
    f.machine = (m == Machine::pc || m == Machine::pc_hd) ? ibm_machine(t, m == Machine::pc_hd) : m;
    return f;
}

// The codecs in the order they are tried: the disk type's first.
std::vector<Machine> trial_order(int disk_type)
{
    std::vector<Machine> order = {Machine::pc, Machine::amiga, Machine::apple2, Machine::c64, Machine::atari_fm,
                                  Machine::pc_hd};
    Machine hint = Machine::none;
    // SCP disk types: the maker in the top nibble (0 Commodore: 4 the
    // Amiga; 1 Atari; 2 Apple; 3 PC).
    if (disk_type >= 0 && disk_type < 0x40) {
        const int maker = disk_type >> 4;
        hint = maker == 0 ? ((disk_type & 0x0F) >= 4 ? Machine::amiga : Machine::c64)
               : maker == 1 ? Machine::atari_fm
               : maker == 2 ? Machine::apple2
                            : Machine::pc;
    }
    auto at = std::find(order.begin(), order.end(), hint);
    if (at != order.end()) std::rotate(order.begin(), at, at + 1);
    return order;
}

// --- the layouts ------------------------------------------------------------

const char* reason(const Sector* s)
{
    return s == nullptr                           ? "sector not found"
           : s->state == SectorState::data_error   ? "data checksum error"
           : s->state == SectorState::header_error ? "header checksum error"
                                                   : "data not found";
}

std::string track_sector_warning(int track, int sector, const Sector* s)
{
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " is marked damaged in the image (" + reason(s) + ").";
}

std::string apple_warning(int track, int sector)
{
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " is marked damaged in the image (sector not read cleanly).";
}

std::string place_warning(int cylinder, int head, int sector)
{
    return "Warning: cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) + " sector " +
           std::to_string(sector) + " is marked damaged in the image (sector not read cleanly).";
}

// The tracks of the file by place, whole tracks only.
const Track* track_at(const std::vector<Track>& tracks, int cylinder, int head)
{
    for (const Track& t : tracks) {
        const TrackPlace p = t.place();
        if (p.cylinder == cylinder && p.head == head && p.quarter == 0) return &t;
    }
    return nullptr;
}

// The first track the disk is known by: cylinder 0 head 0, else the first.
const Track* first_track(const std::vector<Track>& tracks)
{
    const Track* t = track_at(tracks, 0, 0);
    return t != nullptr ? t : tracks.empty() ? nullptr : &tracks.front();
}

void read_apple(const Reading& reading, Machine m, const std::vector<Track>& tracks, ConvertOutput& out)
{
    const int count = m == Machine::apple2 ? 16 : 13;
    std::vector<SectorTrack> sectors(apple2_tracks);
    for (std::size_t t = 0; t < apple2_tracks; ++t)
        if (const Track* f = track_at(tracks, static_cast<int>(t), 0))
            sectors[t] = read_track(reading, m, *f, static_cast<int>(t), count);
    if (m == Machine::apple13) {
        lay_out_apple13(sectors, apple_warning, out);  // names the 13-sector image
        return;
    }
    lay_out_apple_dos(sectors, apple_warning, out);
    out.read_as = "sector image";
}

void read_c64(const Reading& reading, const std::vector<Track>& tracks, ConvertOutput& out)
{
    // A dump of half tracks (MAME's MFI of a 1541 disk) keeps track t at
    // cylinder 2 (t - 1).
    int last = 0;
    for (const Track& t : tracks) last = std::max(last, t.place().cylinder);
    const int step = last > 42 ? 2 : 1;
    std::vector<SectorTrack> sectors(c64_tracks);
    for (int t = 1; t <= c64_tracks; ++t)
        if (const Track* f = track_at(tracks, (t - 1) * step, 0))
            sectors[static_cast<std::size_t>(t - 1)] = read_track(reading, Machine::c64, *f, t, c64_sectors_in_track(t));
    lay_out_d64(sectors, track_sector_warning, out);
    out.read_as = "D64 image";
}

void read_atari(const Reading& reading, Machine m, const std::vector<Track>& tracks, ConvertOutput& out)
{
    const int per_track = m == Machine::atari_fm ? 18 : 26;
    std::vector<SectorTrack> sectors(40);
    for (int t = 0; t < 40; ++t)
        if (const Track* f = track_at(tracks, t, 0)) sectors[static_cast<std::size_t>(t)] = read_track(reading, m, *f, t, per_track);
    lay_out_atr(sectors, per_track, track_sector_warning, out);
    out.read_as = "ATR image";
}

void read_amiga(const Reading& reading, const std::vector<Track>& tracks, ConvertOutput& out)
{
    std::vector<SectorTrack> sectors;
    for (int c = 0; c < amiga_cylinders; ++c)
        for (int h = 0; h < amiga_heads; ++h)
            if (const Track* f = track_at(tracks, c, h)) sectors.push_back(read_track(reading, Machine::amiga, *f, c * 2 + h, 11));
    lay_out_adf(sectors, place_warning, out);
    out.read_as = "ADF image";
}

void read_oric(const Reading& reading, const std::vector<Track>& tracks, ConvertOutput& out)
{
    std::vector<SectorTrack> sectors;
    for (int h = 0; h < oric_sides; ++h)
        for (int c = 0; c < oric_tracks_per_side; ++c)
            if (const Track* f = track_at(tracks, c, h)) {
                SectorTrack t = read_track(reading, Machine::oric, *f, c, oric_sectors_per_track);
                t.place = TrackPlace{c, h, 0};
                sectors.push_back(std::move(t));
            }
    lay_out_oric_dsk(sectors, place_warning, out);
    out.read_as = "Oric disk image";
}

constexpr std::uint8_t st1_data_error = 0x20, st2_data_error = 0x20;
constexpr std::uint8_t st1_missing_mark = 0x01, st2_missing_mark = 0x01;

Failure read_cpc(const Reading& reading, const std::vector<Track>& tracks, int first_id, ConvertOutput& out)
{
    std::vector<SectorTrack> sectors(cpc_tracks);
    std::vector<CpcTrackFormat> formats(cpc_tracks, CpcTrackFormat{0, 0, 0x4E, 0xE5});
    for (std::size_t t = 0; t < cpc_tracks; ++t) {
        SectorTrack found;
        if (const Track* f = track_at(tracks, static_cast<int>(t), 0))
            found = read_track(reading, Machine::cpc, *f, static_cast<int>(t), static_cast<int>(cpc_sectors_per_track));
        // The nine sectors by number; one the track lacks is there with
        // the status of a missing address mark.
        for (int k = 0; k < static_cast<int>(cpc_sectors_per_track); ++k) {
            Sector s;
            auto it = std::find_if(found.sectors.begin(), found.sectors.end(), [&](const Sector& x) { return x.id == first_id + k; });
            if (it != found.sectors.end()) s = *it;
            s.id = first_id + k;
            if (it == found.sectors.end()) s.cylinder = static_cast<int>(t);
            s.data.resize(cpc_sector_bytes);
            if (it == found.sectors.end() || s.state == SectorState::missing || s.state == SectorState::header_error) {
                s.status[0] = st1_missing_mark;
                s.status[1] = st2_missing_mark;
            } else if (s.state == SectorState::data_error) {
                s.status[0] = st1_data_error;
                s.status[1] = st2_data_error;
            }
            sectors[t].sectors.push_back(std::move(s));
        }
    }
    if (const Failure failure = lay_out_cpc_dsk(sectors, formats, out); failure != Failure::none) return failure;
    out.read_as = "CPC DSK image";
    return Failure::none;
}

Failure read_pc(const Reading& reading, Machine m, const std::vector<Track>& tracks, ConvertOutput& out)
{
    // The geometry of cylinder 0 head 0: its sectors' count and size.
    const Track* first = first_track(tracks);
    const SectorTrack zero = read_track(reading, m, *first, 0, 255);
    int count = 0;
    std::uint8_t size_code = 2;
    for (const Sector& s : zero.sectors) {
        count = std::max(count, s.id);
        if (s.state == SectorState::good)
            for (std::uint8_t n = 0; n <= pc_max_sector_code; ++n)
                if (pc_sector_bytes(n) == s.data.size()) size_code = n;
    }
    std::vector<SectorTrack> read;
    PcDisk disk;
    for (const Track& t : tracks) {
        const TrackPlace p = t.place();
        if (p.quarter != 0 || p.cylinder < 0 || p.cylinder >= pc_max_cylinders || p.head < 0 || p.head > 1) continue;
        read.push_back(read_track(reading, m, t, p.cylinder, count));
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        const SectorTrack& t = read[i];
        std::vector<PcSector> list;
        for (int id = 1; id <= count; ++id) {
            PcSector s;
            s.number = static_cast<std::uint8_t>(id);
            s.size_code = size_code;
            s.state = PcSectorState::unavailable;
            for (std::size_t k = 0; k < t.sectors.size(); ++k)
                if (t.sectors[k].id == id && t.sectors[k].data.size() == pc_sector_bytes(size_code)) {
                    s.state = t.sectors[k].state == SectorState::good ? PcSectorState::good : PcSectorState::data_error;
                    s.source = static_cast<std::uint32_t>(i);
                    s.length = static_cast<std::uint32_t>(k);
                    s.encoding = 1;
                }
            list.push_back(s);
        }
        add_pc_track(disk, t.place.cylinder, t.place.head, std::move(list));
    }
    if (const Failure failure = lay_out_pc_volume(disk, out); failure != Failure::none) return failure;
    for (const PcTrack& t : disk.tracks)
        for (const PcSector& s : t.sectors)
            if (s.encoding == 1) {
                const Sector& from = read[s.source].sectors[s.length];
                std::memcpy(out.image.data() + s.offset, from.data.data(), from.data.size());
            }
    out.made = "a raw disk image";
    out.read_as = "PC disk image";
    return Failure::none;
}

} // namespace

namespace {

Failure convert_tracks(const SourceTracks& src, const Reading& reading, ConvertOutput& out)
{
    std::vector<Track> tracks;
    for (const FluxTrack& f : src.flux) tracks.push_back(Track{&f, nullptr});
    for (const BitTrack& b : src.bits) tracks.push_back(Track{nullptr, &b});
    const Track* first = first_track(tracks);
    if (first == nullptr) return flux_bad_format;

    Finding found;
    for (Machine m : trial_order(src.disk_type)) {
        found = try_codec(m, *first);
        if (found.machine != Machine::none) break;
    }
    switch (found.machine) {
    case Machine::none: return flux_bad_format;
    case Machine::apple2:
    case Machine::apple13: read_apple(reading, found.machine, tracks, out); return Failure::none;
    case Machine::c64: read_c64(reading, tracks, out); return Failure::none;
    case Machine::amiga: read_amiga(reading, tracks, out); return Failure::none;
    case Machine::oric: read_oric(reading, tracks, out); return Failure::none;
    case Machine::atari_fm:
    case Machine::atari_mfm: read_atari(reading, found.machine, tracks, out); return Failure::none;
    case Machine::cpc: {
        const SectorTrack zero = read_track(reading, Machine::cpc, *first, 0, 9);
        return read_cpc(reading, tracks, lowest_id(zero), out);
    }
    case Machine::pc:
    case Machine::pc_hd: return read_pc(reading, found.machine, tracks, out);
    }
    return flux_bad_format;
}

}  // namespace

Failure convert_source_tracks(const SourceTracks& src, ConvertOutput& out)
{
    Reading every_turn;
    return convert_tracks(src, every_turn, out);
}

namespace {

template <typename Read>
Failure convert_with(Read read, const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    SourceTracks src;
    if (const Failure error = read(data, size, src); error != Failure::none) return error;
    return convert_source_tracks(src, out);
}

Failure read_kryoflux_dump(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    const FluxBytes f{data, size};
    for (std::size_t at = 0; at < size;) {
        if (!f.has(at, 6)) return flux_bad_format;
        const TrackPlace place{data[at], data[at + 1], 0};
        const std::size_t length = f.le32(at + 2);
        if (!f.has(at + 6, length)) return flux_bad_format;
        const Failure error = read_kryoflux_stream(data + at + 6, length, place, out);
        if (error != Failure::none) return error;
        at += 6 + length;
    }
    return Failure::none;
}

} // namespace

Failure convert_scp(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    // The first two turns of every track first: an SCP holds its
    // revolutions one after another, and where those give every sector
    // cleanly the others are never converted.  Of those two, the first turn
    // alone of every track, and the second only of a track the first does
    // not read whole.
    // (Each reading is let go before the next is made.)
    bool first_turns_read = false;
    {
        SourceTracks first;
        if (read_scp_first_turn(data, size, first) == Failure::none) {
            first_turns_read = true;
            Reading lazily;
            lazily.more_turns = [&](const FluxTrack& t) {
                FluxTrack two;
                read_scp_track(data, size, t.place, 2, two);
                return two;
            };
            if (convert_tracks(first, lazily, out) == Failure::none && out.damage.empty()) return Failure::none;
        }
    }
    if (!first_turns_read) {
        SourceTracks two;
        if (read_scp_turns(data, size, 2, two) == Failure::none && convert_source_tracks(two, out) == Failure::none &&
            out.damage.empty())
            return Failure::none;
    }
    out = ConvertOutput{};
    return convert_with(read_scp, data, size, out);
}

Failure convert_a2r(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    SourceTracks src;
    if (const Failure error = read_a2r(data, size, src); error != Failure::none) return error;
    // A2R's disk type tells 5.25-inch from 3.5-inch; Applesauce dumps the
    // disks of Apple's drives.
    src.disk_type = apple_disk_type;
    return convert_source_tracks(src, out);
}

Failure convert_mfi(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    return convert_with(read_mfi, data, size, out);
}

Failure convert_hfe(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    return convert_with(read_hfe, data, size, out);
}

Failure convert_kryoflux(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    return convert_with(read_kryoflux_dump, data, size, out);
}
