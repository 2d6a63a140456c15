// Finding the machine of a flux dump: a walk over the descriptors'
// recordings (machines.h).
//
// The first track (cylinder 0 head 0) is tried with each code at its cell
// time, in the recordings' trial order, the codes the file's disk type
// hints at first (SCP: 0x0- Commodore, 0x04 on the Amiga, 0x1- Atari, 0x2-
// Apple, 0x3- PC; an A2R or WOZ is Apple).  The recordings of the first
// code that finds the track are asked in turn which proves it: IBM MFM
// double density by its good sectors' sizes and ids (CPC, Oric, Atari
// 1050, else the PC), the Apple II by its 16-sector address fields, else
// its 13-sector ones, each with a sector whose checksums are right.
//
// One track is not enough to know a disk by: a chance field, or a sector
// whose checksum happens to come right, can make one code's trial pass on
// another machine's track.  So the recording found is checked on three
// more tracks (cylinders 2, 4 and 6 of the first track's head, all of the
// 1541's first zone whether the dump holds its half tracks or not, each
// read as the recording numbers it): it is taken when most of those
// present give it a good sector.  When they do
// not, the other codes are tried too, and the recording whose code gives
// good sectors on the most of them is taken (the first of those found on a
// tie, so that a disk of few tracks reads as before).
#include <algorithm>
#include <array>

#include "extract/machines/machines.h"

std::vector<const Recording*> trial_order(int disk_type)
{
    std::vector<const Recording*> order;
    for (int m = 0; m < machine_count; ++m)
        for (int k = 0; k < machine_list[m]->recording_count; ++k) order.push_back(&machine_list[m]->recordings[k]);
    std::stable_sort(order.begin(), order.end(),
                     [](const Recording* a, const Recording* b) { return a->trial_order < b->trial_order; });
    // The codes of the recordings the disk type names come first, in their
    // order; the others keep theirs.
    auto hinted = [&](const TrackCode* code) {
        return std::any_of(order.begin(), order.end(), [&](const Recording* r) {
            return r->code == code && disk_type >= r->hint_low && disk_type <= r->hint_high;
        });
    };
    std::stable_partition(order.begin(), order.end(), [&](const Recording* r) { return hinted(r->code); });
    return order;
}

namespace {

constexpr std::array<int, 3> check_cylinders = {2, 4, 6};

// How many of the check tracks there are, and how many give a good sector
// of the code (their first turn, at the cell time of track 1).
struct Check {
    int present = 0, good = 0;
    bool holds() const { return good * 2 > present; }
};

// The number the recording gives the track at a cylinder, which a code
// may check its headers against (the 1541's): counted from the geometry's
// first track, a dump of more than 42 cylinders holding half tracks as
// cylinders (as read_c64 takes it).
int track_number(const Recording& r, const std::vector<FluxDiskTrack>& tracks, int cylinder)
{
    if (r.geometry.first_track == 0) return cylinder;
    int last = 0;
    for (const FluxDiskTrack& t : tracks) last = std::max(last, t.place().cylinder);
    return cylinder / (last > 42 ? 2 : 1) + r.geometry.first_track;
}

Check check_on_more_tracks(const FluxReading& reading, const std::vector<FluxDiskTrack>& tracks,
                           const FluxDiskTrack& first, const Recording& r)
{
    const TrackCode& code = *r.code;
    Check c;
    for (int cylinder : check_cylinders) {
        const FluxDiskTrack* t = track_at(tracks, cylinder, first.place().head);
        if (t == nullptr || t == &first) continue;
        ++c.present;
        const int number = track_number(r, tracks, cylinder);
        FluxTrack held;
        const BitTrack cells = cells_of_turn(first_turn_of(reading, *t, held), 0, 0, code.cell_ns(number));
        if (cells.bit_count > 0 && good_count(code.decode(cells, number, 21)) > 0) ++c.good;
    }
    return c;
}

}  // namespace

Failure flux_tracks_to_image(const SourceTracks& src, const FluxReading& given, ConvertOutput& out)
{
    // A map counts each sector's clean turns as the tracks are read.
    FluxReading reading = given;
    reading.count_turns = out.keep_map;
    std::vector<FluxDiskTrack> tracks;
    for (const FluxTrack& f : src.flux) tracks.push_back(FluxDiskTrack{&f, nullptr});
    for (const BitTrack& b : src.bits) tracks.push_back(FluxDiskTrack{nullptr, &b});
    const FluxDiskTrack* first = first_track(tracks);
    if (first == nullptr) return flux_bad_format;

    FluxTrack first_held;
    const FluxDiskTrack first_turn = first_turn_of(reading, *first, first_held);
    const std::vector<const Recording*> order = trial_order(src.disk_type);
    const Recording* best = nullptr;
    int best_good = -1;
    for (std::size_t i = 0; i < order.size();) {
        // The recordings of one code, read once.
        const TrackCode& code = *order[i]->code;
        std::size_t end = i;
        while (end < order.size() && order[end]->code == &code) ++end;
        SectorTrack sectors;
        const BitTrack cells = cells_of_turn(first_turn, 0, 0, code.cell_ns(1));
        if (order[i]->found(code, cells, sectors))
            for (std::size_t k = i; k < end; ++k)
                if (order[k]->proves == nullptr || order[k]->proves(sectors)) {
                    const Check check = check_on_more_tracks(reading, tracks, *first, *order[k]);
                    if (check.holds() || check.present == 0) {
                        first_held = FluxTrack{};
                        return order[k]->read(FluxDisk{reading, tracks, *first}, *order[k], out);
                    }
                    if (check.good > best_good) {
                        best = order[k];
                        best_good = check.good;
                    }
                    break;
                }
        i = end;
    }
    first_held = FluxTrack{};
    if (best != nullptr) return best->read(FluxDisk{reading, tracks, *first}, *best, out);
    return flux_bad_format;
}

Failure convert_source_tracks(const SourceTracks& tracks, ConvertOutput& out)
{
    return flux_tracks_to_image(tracks, FluxReading{}, out);
}
