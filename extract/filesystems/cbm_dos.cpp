// CBM DOS.
//
// The image holds 256-byte sectors track after track, tracks numbered from
// 1.  A 1541 disk (D64) has 35 or 40 tracks in four speed zones of 21, 19,
// 18 and 17 sectors; a 1571 disk (D71) is two such 35-track sides, the
// second numbered 36 to 70; a 1581 disk (D81) has 80 tracks of 40 sectors.
// Images may carry one error byte per sector behind the sectors.
//
// The directory header is track 18 sector 0 (1541, 1571) or track 40 sector
// 0 (1581); its first two bytes link to the first directory sector (18/1,
// 40/3).  Every sector of a chain starts with the track and sector of the
// next; a track of 0 ends the chain, and then the second byte is the index
// of the sector's last byte in use, so the last sector holds that less 1
// bytes.  A directory sector holds eight entries of 32 bytes: the file type
// (byte 2: bit 7 closed, low bits 1 SEQ, 2 PRG, 3 USR, 4 REL), the first
// track and sector (3, 4), the name (5 to 20, padded with shifted spaces
// 0xA0) and the length in sectors (30, 31).  Relative files are passed over:
// their records are not a plain file.  Each sector is walked at most once
// per chain, so a chain that loops or leaves the disk ends there.
#include "extract/filesystems/cbm_dos.h"

#include <algorithm>
#include <cstdio>

#include "extract/filesystems/file_runs.h"
#include "extract/filesystems/story_file.h"
#include "story/header_score.h"
#include "story/story_header.h"

namespace {

struct Disk {
    int tracks;
    int dir_track;
    std::size_t sectors;  // in all
};

struct Geometry {
    const std::uint8_t* image;
    int tracks;
    bool d81;
    int start[81];  // the first sector number of each track
    int count[81];  // sectors of each track
};

int zone_sectors(int t) { return t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17; }

// The sector's offset in the image, or -1 off the disk.
std::int64_t sector_offset(const Geometry& g, int track, int sector)
{
    if (track < 1 || track > g.tracks || sector < 0 || sector >= g.count[track]) return -1;
    return std::int64_t{g.start[track] + sector} * 256;
}

char ascii_of(std::uint8_t c)
{
    if (c >= 0x20 && c <= 0x5F && c != '/') return static_cast<char>(c);
    if (c >= 0xC1 && c <= 0xDA) return static_cast<char>(c - 0x80);  // shifted letters
    if (c == 0xA0) return ' ';
    return '_';
}

std::string name_of(const std::uint8_t* p)
{
    int n = 16;
    while (n > 0 && p[n - 1] == 0xA0) --n;
    std::string name;
    for (int i = 0; i < n; ++i) name += ascii_of(p[i]);
    return name;
}

struct Place {
    int track, sector;
};

// How a chain ended.
enum class ChainEnd {
    last_sector,  // a sector whose link is track 0 and a byte count
    lost_link,    // a sector whose link reads as track 0 with a byte count of 0
    broken_off,   // a link off the disk, or back into the chain
};

// A last sector's second byte is the index of its last byte in use, at
// least 1 (its own link, no data): the DOS never writes 0 there.  A link
// of track 0 and 0 is a sector that lost its link, as one that reads as
// zeros has.
bool link_lost(const std::uint8_t* s) { return s[0] == 0 && s[1] == 0; }

// Follows a chain of sectors; each holds 254 bytes of the file after its
// link.  Every sector walked goes into `chain`.
ChainEnd follow(const Geometry& g, int track, int sector, std::vector<bool>& seen, DiskFile& f,
                std::vector<Place>& chain)
{
    for (;;) {
        const std::int64_t at = sector_offset(g, track, sector);
        if (at < 0 || seen[static_cast<std::size_t>(at / 256)]) return ChainEnd::broken_off;
        seen[static_cast<std::size_t>(at / 256)] = true;
        chain.push_back(Place{track, sector});
        const std::uint8_t* s = g.image + at;
        std::int32_t n = 254;
        if (s[0] == 0) n = s[1] >= 2 ? s[1] - 1 : 0;
        // The link bytes lie between any two sectors' data: one run each.
        if (n > 0) f.runs.push_back(FileRun{at + 2, n});
        f.length += n;
        if (s[0] == 0) return link_lost(s) ? ChainEnd::lost_link : ChainEnd::last_sector;
        track = s[0];
        sector = s[1];
    }
}

constexpr Disk disks[] = {{35, 18, 683}, {40, 18, 768}, {70, 18, 1366}, {80, 40, 3200}};

// The disk of an image's size, null when none is.
const Disk* disk_of_size(std::size_t size)
{
    for (const Disk& d : disks)
        if (size == d.sectors * 256 || size == d.sectors * 257) return &d;
    return nullptr;
}

Geometry geometry_of(const std::uint8_t* image, const Disk& disk)
{
    Geometry g{image, disk.tracks, disk.tracks == 80, {}, {}};
    int next = 0;
    for (int t = 1; t <= g.tracks; ++t) {
        g.start[t] = next;
        // The 1571's second side repeats the first side's zones.
        g.count[t] = g.d81 ? 40 : zone_sectors(disk.tracks == 70 && t > 35 ? t - 35 : t);
        next += g.count[t];
    }
    return g;
}

// ------------------------------------------------ a chain that lost a link --
//
// A story file whose chain ends in a sector that lost its link, short of the
// length the story's own header gives, goes on where the 1541's DOS wrote
// its next sector.  The DOS writes a file's sectors along one track, each
// the interleave (10 for files) after the one before, the next free one
// after that where it is taken (the sector numbers wrapping round the
// track), and moves to the next track only when its own is full.  The
// sector after one whose link is lost is found the same way, among the
// sectors the BAM has in use that no file's chain (nor the directory)
// holds and no such sector's link points to (the file's own sectors
// further on are reached by their links, the next one's link is the one
// lost); the interleave and the wrapping are the chain's own, as far as
// it shows them.  A sector found that lost its link too is followed on
// the same way; one whose link reads is followed by its links.  Each
// sector that lost its link is damaged; each found by the DOS's order is
// too, unless the chain then ends in a last sector and holds as many
// sectors as the directory gives the file.  Only the 1541's 35 tracks,
// whose BAM is in 18/0.

constexpr int bam_tracks = 35;
constexpr int most_sectors = 21;  // a track of the 1541's
constexpr int dos_interleave = 10;

std::size_t index_of(const Geometry& g, Place p) { return static_cast<std::size_t>(g.start[p.track] + p.sector); }

// Whether the BAM (18/0: four bytes a track from byte 4, a count and then
// a bit a sector, set when free) has the sector in use.
bool bam_in_use(const Geometry& g, Place p)
{
    const std::uint8_t* bits = g.image + sector_offset(g, 18, 0) + 4 * p.track + 1;
    return ((bits[p.sector / 8] >> (p.sector % 8)) & 1) == 0;
}

// Marks the sectors of a chain, up to one marked already.
void claim_chain(const Geometry& g, int track, int sector, std::vector<bool>& claimed)
{
    for (std::int64_t at; (at = sector_offset(g, track, sector)) >= 0 && !claimed[static_cast<std::size_t>(at / 256)];) {
        claimed[static_cast<std::size_t>(at / 256)] = true;
        track = g.image[at];
        sector = g.image[at + 1];
    }
}

// The sectors the salvage may take, and which of them a link reaches.
struct Unclaimed {
    std::vector<bool>& claimed;  // in the directory or a file's chain walked
    std::vector<bool> linked;    // the link of a sector in use and unclaimed points here
};

// Whether the sector can be the one after a sector that lost its link: on
// a track the BAM describes (not the directory's), in use, in no chain
// walked, and the link of no sector in use points to it (the file's own
// sectors further on are reached by their links; the next one's link was
// the one lost).
bool may_be_the_files(const Geometry& g, const Unclaimed& u, Place p)
{
    if (p.track < 1 || p.track > bam_tracks || p.track == 18 || p.sector >= g.count[p.track]) return false;
    const std::size_t i = index_of(g, p);
    return !u.claimed[i] && !u.linked[i] && bam_in_use(g, p);
}

// Marks where the links of the sectors in use that no chain holds point.
void mark_links(const Geometry& g, Unclaimed& u)
{
    u.linked.assign(u.claimed.size(), false);
    for (int t = 1; t <= bam_tracks; ++t)
        for (int s = 0; s < g.count[t]; ++s) {
            const Place p{t, s};
            if (t == 18 || u.claimed[index_of(g, p)] || !bam_in_use(g, p)) continue;
            const std::uint8_t* link = g.image + sector_offset(g, t, s);
            if (sector_offset(g, link[0], link[1]) >= 0) u.linked[index_of(g, Place{link[0], link[1]})] = true;
        }
}

// How a chain steps along a track: the interleave, and whether a step past
// the track's last sector lands one sector short (the 1541 DOS: 17/20 then
// 17/8 on a track of 21) or on the sector it counts to (cc1541: 17/9).
struct Stepping {
    int interleave = dos_interleave;
    bool wrap_short = true;
};

// The stepping of the chain: the step along a track it took most often
// (the DOS's when it never stayed on a track), and its last step past a
// track's end (the DOS's way when it took none).
Stepping chain_stepping(const Geometry& g, const std::vector<Place>& chain)
{
    int steps[most_sectors] = {};
    for (std::size_t k = 1; k < chain.size(); ++k) {
        if (chain[k].track != chain[k - 1].track) continue;
        const int n = g.count[chain[k].track];
        ++steps[(chain[k].sector - chain[k - 1].sector + n) % n];
    }
    Stepping out;
    for (int step = 1; step < most_sectors; ++step)
        if (steps[step] > steps[out.interleave]) out.interleave = step;
    for (std::size_t k = 1; k < chain.size(); ++k) {
        const int n = g.count[chain[k].track], from = chain[k - 1].sector + out.interleave;
        if (chain[k].track != chain[k - 1].track || from < n) continue;
        if (chain[k].sector == from - n) out.wrap_short = false;
        if (chain[k].sector == from - n - 1) out.wrap_short = true;
    }
    return out;
}

// The sector after `sector` on a track of n, as the stepping goes.
int step_on(int sector, int n, const Stepping& stepping)
{
    int s = sector + stepping.interleave;
    if (s >= n) {
        s -= n;
        if (stepping.wrap_short && s > 0) --s;
    }
    return s % n;
}

// The way the chain last went from track to track: 1 outwards from track
// 1, -1 back, 0 when it never left its first track.
int chain_direction(const std::vector<Place>& chain)
{
    for (std::size_t k = chain.size(); k > 1; --k)
        if (chain[k - 1].track != chain[k - 2].track) return chain[k - 1].track > chain[k - 2].track ? 1 : -1;
    return 0;
}

// The sector the DOS wrote after `from`: on its track from the step on
// (the next one that may be the file's where that one may not), else on
// the nearest track with one, the way the chain was going first (the
// DOS's way from the directory when it had not moved yet).
bool next_by_allocation(const Geometry& g, const Unclaimed& u, Place from, const Stepping& stepping, int direction,
                        Place& next)
{
    const int way = direction != 0 ? direction : from.track < 18 ? -1 : 1;
    for (int d = 0; d <= 2 * bam_tracks; ++d) {
        const int away = (d + 1) / 2;
        const int track = from.track + (d == 0 ? 0 : d % 2 == 1 ? way * away : -way * away);
        if (track < 1 || track > bam_tracks || track == 18) continue;
        const int n = g.count[track];
        const int first = step_on(from.sector, n, stepping);
        for (int k = 0; k < n; ++k) {
            const Place p{track, (first + k) % n};
            if (may_be_the_files(g, u, p)) {
                next = p;
                return true;
            }
        }
    }
    return false;
}

void note_damage(const Geometry& g, Place p, const char* what, const std::string& name, DiskFile& f)
{
    char line[192];
    std::snprintf(line, sizeof line, "Warning: track %d sector %d of \"%s\" %s.", p.track, p.sector, name.c_str(),
                  what);
    f.damage.push_back({sector_offset(g, p.track, p.sector), 256, line});
}

// The story's length by its header, 0 when the file does not begin with
// a story's header.
std::int64_t story_length_of(const Geometry& g, std::size_t size, const DiskFile& f)
{
    std::uint8_t h[story_header_size];
    if (read_file_bytes(g.image, size, f, 0, h, sizeof h) != sizeof h) return 0;
    if (score_header(h) < header_accept_score) return 0;
    const unsigned version = h[hdr_version];
    const std::int64_t length = std::int64_t{story_length_scale(version)} * header_word(h, hdr_file_length);
    return length <= story_version_cap(version) ? length : 0;
}

// Goes on with the file whose chain (as walked) ended in a sector that lost
// its link, up to its story's length.  Returns whether the file is whole:
// it ended in a last sector, or holds the story's length.
bool salvage_chain(const Geometry& g, std::size_t size, Unclaimed& u, std::vector<Place> chain,
                   std::int64_t listed_sectors, DiskFile& f)
{
    const std::int64_t length = story_length_of(g, size, f);
    std::int64_t bytes = run_bytes(f);
    if (bytes >= length) return true;

    const Stepping stepping = chain_stepping(g, chain);
    int direction = chain_direction(chain);
    std::vector<Place> found;  // whole sectors reached by the DOS's order, not by a link
    ChainEnd end = ChainEnd::lost_link;
    while (end == ChainEnd::lost_link && bytes < length) {
        // The sector that lost its link still holds the file's place: its
        // bytes (the zeros it reads as) stand for the file's, up to the
        // story's length.
        const Place lost = chain.back();
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(254, length - bytes));
        f.runs.push_back(FileRun{sector_offset(g, lost.track, lost.sector) + 2, n});
        bytes += n;
        note_damage(g, lost, "has lost its link; the file goes on where the 1541 DOS writes next", f.name, f);
        if (bytes >= length) break;
        Place next{};
        if (!next_by_allocation(g, u, lost, stepping, direction, next)) {
            end = ChainEnd::broken_off;
            break;
        }
        if (next.track != lost.track) direction = next.track > lost.track ? 1 : -1;
        if (link_lost(g.image + sector_offset(g, next.track, next.sector))) {
            u.claimed[index_of(g, next)] = true;
            chain.push_back(next);
            continue;
        }
        found.push_back(next);
        const std::int64_t before = f.length;
        end = follow(g, next.track, next.sector, u.claimed, f, chain);
        bytes += f.length - before;
    }
    f.length = bytes;
    const bool confirmed = end == ChainEnd::last_sector && static_cast<std::int64_t>(chain.size()) == listed_sectors;
    if (!confirmed)
        for (const Place p : found) note_damage(g, p, "is taken as the file's by the order the 1541 DOS writes in", f.name, f);
    return end == ChainEnd::last_sector || bytes >= length;
}

} // namespace

void cbm_error_damage(const std::uint8_t* image, std::size_t size, std::vector<ImageDamage>& damage)
{
    const Disk* disk = disk_of_size(size);
    if (disk == nullptr || size != disk->sectors * 257) return;  // no error bytes
    const Geometry g = geometry_of(image, *disk);
    const std::uint8_t* errors = image + disk->sectors * 256;
    for (int t = 1; t <= g.tracks; ++t)
        for (int s = 0; s < g.count[t]; ++s) {
            const std::size_t index = static_cast<std::size_t>(g.start[t] + s);
            const std::uint8_t code = errors[index];
            if (code == 0x00 || code == 0x01) continue;
            char line[96];
            std::snprintf(line, sizeof line,
                          "Warning: track %d sector %d is marked damaged in the image (error code %02X).", t, s,
                          static_cast<unsigned>(code));
            damage.push_back({static_cast<std::int64_t>(index * 256), 256, line});
        }
}

Failure list_cbm_dos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    const Disk* disk = disk_of_size(size);
    if (disk == nullptr) return Failure::bad_format;  // not the size of a Commodore disk
    const Geometry g = geometry_of(image, *disk);

    // The size alone tells the disk: formatters differ in the header's DOS
    // version byte, so it is not looked at.
    const std::uint8_t* h = image + sector_offset(g, disk->dir_track, 0);
    std::vector<bool> seen(disk->sectors);      // per file chain
    std::vector<bool> directory(disk->sectors);
    // Every sector of the directory and of a file's chain, and the files
    // whose chains lost a link, for their salvage once all are walked.
    std::vector<bool> claimed(disk->sectors);
    struct Lost {
        std::size_t file;
        std::vector<Place> chain;
        std::int64_t listed_sectors;
    };
    std::vector<Lost> lost;
    std::vector<Place> chain;
    int track = h[0], sector = h[1];
    for (;;) {
        const std::int64_t at = sector_offset(g, track, sector);
        if (at < 0 || directory[static_cast<std::size_t>(at / 256)]) break;
        directory[static_cast<std::size_t>(at / 256)] = true;
        claimed[static_cast<std::size_t>(at / 256)] = true;
        const std::uint8_t* s = image + at;
        for (int e = 0; e < 8; ++e) {
            const std::uint8_t* entry = s + 32 * e;
            const int type = entry[2] & 0x07;
            if ((entry[2] & 0x80) == 0 || type < 1 || type > 3) {
                // Not listed, but its sectors are no other file's: a
                // relative file's records and side sectors, an unclosed
                // file's chain (a scratched one's are free in the BAM).
                if (entry[2] != 0) {
                    claim_chain(g, entry[3], entry[4], claimed);
                    if (type == 4) claim_chain(g, entry[21], entry[22], claimed);
                }
                continue;
            }
            DiskFile f;
            f.name = name_of(entry + 5);
            seen.assign(seen.size(), false);
            chain.clear();
            const ChainEnd end = follow(g, entry[3], entry[4], seen, f, chain);
            f.truncated = end == ChainEnd::broken_off;
            const std::int64_t sectors = std::int64_t{entry[30] | entry[31] << 8};
            if (f.truncated && 254 * sectors > f.length) f.length = 254 * sectors;
            for (const Place p : chain) claimed[index_of(g, p)] = true;
            if (end == ChainEnd::lost_link && !g.d81 && g.tracks <= 40) lost.push_back({files.size(), chain, sectors});
            files.push_back(std::move(f));
        }
        if (s[0] == 0) break;
        track = s[0];
        sector = s[1];
    }
    Unclaimed unclaimed{claimed, {}};
    if (!lost.empty()) mark_links(g, unclaimed);
    for (Lost& l : lost) {
        DiskFile& f = files[l.file];
        if (salvage_chain(g, size, unclaimed, std::move(l.chain), l.listed_sectors, f)) continue;
        f.truncated = true;
        if (254 * l.listed_sectors > f.length) f.length = 254 * l.listed_sectors;
    }
    return Failure::none;
}
