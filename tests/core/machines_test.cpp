// The machine descriptors agree with the table of kinds and with each
// other: what a recording lays out is the size of a bare image its machine
// claims, each bare image has one machine, and the flux trials keep their
// order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "extract/core/image_kinds.h"
#include "extract/machines/machines.h"

namespace {

// The bytes of the image a fixed geometry lays out; 0 when the first track
// decides (the PC).
std::int64_t image_bytes(const DiskGeometry& g)
{
    if (g.sectors == 0 && g.sectors_in_track == nullptr) return 0;
    std::int64_t bytes = g.image_header_bytes;
    for (int t = g.first_track; t < g.first_track + g.cylinders; ++t) {
        const int sectors = g.sectors_in_track != nullptr ? g.sectors_in_track(t) : g.sectors;
        bytes += static_cast<std::int64_t>(g.heads) * (g.track_header_bytes + sectors * g.sector_bytes);
    }
    return bytes;
}

// Whether a bare row (no converter, no wrapper) of the image lists the size.
bool bare_row_of_size(const BareImage* image, std::int64_t size)
{
    for (int k = 0; k < image_kind_count; ++k) {
        const ImageKind& row = image_kinds[k];
        if (row.image != image || kind_converts(row) || row.wrapper != Wrapper::none) continue;
        for (std::int64_t s : row.sizes)
            if (s == size) return true;
    }
    return false;
}

TEST(Machines, EachRecordingLaysOutABareImageOfItsMachine)
{
    for (int m = 0; m < machine_count; ++m) {
        const MachineDescriptor& d = *machine_list[m];
        for (int r = 0; r < d.recording_count; ++r) {
            const std::int64_t bytes = image_bytes(d.recordings[r].geometry);
            if (bytes == 0) continue;
            bool found = false;
            for (int k = 0; k < d.image_count; ++k) found = found || bare_row_of_size(d.images[k], bytes);
            EXPECT_TRUE(found) << d.recordings[r].name << ": " << bytes << " bytes";
        }
    }
}

TEST(Machines, EveryBareImageHasOneMachineAndARow)
{
    std::set<const BareImage*> claimed;
    for (int m = 0; m < machine_count; ++m)
        for (int k = 0; k < machine_list[m]->image_count; ++k) {
            const BareImage* image = machine_list[m]->images[k];
            EXPECT_TRUE(claimed.insert(image).second) << image->name << " claimed twice";
            EXPECT_EQ(machine_reading(image), machine_list[m]) << image->name;
            EXPECT_NE(bare_image_kind(image), nullptr) << image->name;
        }
    for (int k = 0; k < image_kind_count; ++k) {
        const ImageKind& row = image_kinds[k];
        if (row.image != nullptr) {
            EXPECT_EQ(claimed.count(row.image), 1u) << row.name;
        } else {
            // Only wrappers and the flux dumps leave the machine to later.
            EXPECT_TRUE(row.wrapper != Wrapper::none || row.convert_tracks != nullptr) << row.name;
        }
    }
}

TEST(Machines, EveryMachineCanReadItsImages)
{
    for (int m = 0; m < machine_count; ++m) {
        const MachineDescriptor& d = *machine_list[m];
        EXPECT_TRUE(d.read != nullptr || d.file_systems.count > 0) << d.name;
        EXPECT_EQ(type_of(type_of(&d)), type_of(&d)) << d.name;
        for (int r = 0; r < d.recording_count; ++r) EXPECT_NE(d.recordings[r].read, nullptr) << d.name;
    }
}

// The recordings of one code are tried together, with one trial, and the
// disk type puts the codes it names first; the order is the one dumps were
// always tried in.
TEST(Machines, FluxTrialOrder)
{
    const struct {
        int disk_type;
        std::vector<std::string> codes;  // the codes in the order tried
    } cases[] = {
        {-1, {"IBM MFM, double density", "Amiga MFM", "Apple II GCR, 6-and-2", "Apple II GCR, 5-and-3",
              "Commodore 1541 GCR", "IBM FM", "IBM MFM, high density"}},
        {0x40, {"IBM MFM, double density", "Amiga MFM", "Apple II GCR, 6-and-2", "Apple II GCR, 5-and-3",
                "Commodore 1541 GCR", "IBM FM", "IBM MFM, high density"}},
        {0x01, {"Commodore 1541 GCR", "IBM MFM, double density", "Amiga MFM", "Apple II GCR, 6-and-2",
                "Apple II GCR, 5-and-3", "IBM FM", "IBM MFM, high density"}},
        {0x04, {"Amiga MFM", "IBM MFM, double density", "Apple II GCR, 6-and-2", "Apple II GCR, 5-and-3",
                "Commodore 1541 GCR", "IBM FM", "IBM MFM, high density"}},
        {0x15, {"IBM FM", "IBM MFM, double density", "Amiga MFM", "Apple II GCR, 6-and-2", "Apple II GCR, 5-and-3",
                "Commodore 1541 GCR", "IBM MFM, high density"}},
        {0x20, {"Apple II GCR, 6-and-2", "Apple II GCR, 5-and-3", "IBM MFM, double density", "Amiga MFM",
                "Commodore 1541 GCR", "IBM FM", "IBM MFM, high density"}},
        {0x33, {"IBM MFM, double density", "Amiga MFM", "Apple II GCR, 6-and-2", "Apple II GCR, 5-and-3",
                "Commodore 1541 GCR", "IBM FM", "IBM MFM, high density"}},
    };
    for (const auto& c : cases) {
        const std::vector<const Recording*> order = trial_order(c.disk_type);
        std::vector<std::string> codes;
        std::set<const TrackCode*> done;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i > 0 && order[i]->code == order[i - 1]->code) {
                EXPECT_EQ(order[i]->found, order[i - 1]->found) << order[i]->name;
                continue;
            }
            EXPECT_TRUE(done.insert(order[i]->code).second) << order[i]->code->name << " tried twice";
            codes.push_back(order[i]->code->name);
        }
        EXPECT_EQ(codes, c.codes) << c.disk_type;
    }
    // Within double-density MFM, the sectors prove the CPC, the Oric, the
    // Atari 1050, and else the PC.
    std::vector<std::string> mfm;
    for (const Recording* r : trial_order(-1))
        if (r->code == &ibm_mfm_dd_code) mfm.push_back(r->name);
    EXPECT_EQ(mfm, (std::vector<std::string>{"Amstrad CPC", "Oric", "Atari 1050 (MFM)", "IBM PC, double density"}));
}

} // namespace
