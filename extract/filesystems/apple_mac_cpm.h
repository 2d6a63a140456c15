// The listers of the Apple II, Macintosh and CP/M file systems (see
// filesystem.h for what a lister gives).  Each says below which order of the
// image it takes; the reader that calls it converts the image first.
#pragma once

#include "extract/filesystems/filesystem.h"

// Apple DOS 3.3: 35 (or more) tracks of 16 sectors of 256 bytes in DOS's
// logical order (a .dsk/.do image; 143360 bytes for 35 tracks).
Failure list_apple_dos33(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
// Apple DOS 3.2: the same catalogue on 13 sectors a track, in logical order
// (a .d13 image: 116480 bytes).
Failure list_apple_dos32(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);

// ProDOS: the image in block order (ProDOS order, as a .po image or a 2MG's
// ProDOS data: block n at byte 512 n).  A DOS-order .dsk is converted by the
// caller: block n is DOS sectors (n % 8) of track n / 8 by ProDOS's
// interleave.
Failure list_prodos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);

// Macintosh HFS and MFS: the raw disk, 512-byte blocks in order (a 400K or
// 800K raw image, or the data of a DiskCopy 4.2 image); data forks only.
Failure list_hfs(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
Failure list_mfs(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);

// CP/M 2.2.  The image is the disk's sectors in logical order: track by
// track (both sides of a cylinder one after the other), each track's sectors
// by their id.  The BIOS's own software skew, when a format has one, is part
// of the definition and is applied by the lister.
struct CpmDiskDef {
    const char* name;      // "Kaypro II"
    int tracks;            // tracks on the disk (cylinders times sides)
    int sectors;           // sectors a track
    int sector_size;       // bytes
    int skew;              // the BIOS's sector translation step (1: none)
    int reserved_tracks;   // system tracks before the directory
    int block_size;        // bytes of an allocation block
    int dir_entries;       // 32-byte directory entries
    // 0: the logical tracks are the image's, both sides of a cylinder in
    // turn.  Else the cylinders a side of a two-sided disk whose logical
    // tracks run down side 0 and then down side 1 from the outside again
    // (cpmtools' "sides outout"): logical track t lies on cylinder t mod
    // this, side t div this.
    int outout_cylinders = 0;
};
extern const CpmDiskDef cpm_disk_defs[];
extern const int cpm_disk_def_count;

// The lister for one definition.
Failure list_cpm_with(const std::uint8_t* image, std::size_t size, const CpmDiskDef& def,
                      std::vector<DiskFile>& files);
// The definitions whose geometry gives an image of `size` bytes, in table
// order; a sector size or a count of sectors a track of 0 matches any (a
// container such as ImageDisk knows both, a raw image neither).
std::vector<const CpmDiskDef*> cpm_defs_for(std::size_t size, int sector_size, int sectors);
// Tries each definition that fits the size (and, when not null, sets
// *chosen to the one whose directory reads).  A FileSystemLister.
Failure list_cpm_by_size(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files,
                         const CpmDiskDef** chosen);
Failure list_cpm(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
// The Amstrad PCW 720K format alone: a disk whose own format record says
// so.  A FileSystemLister.
Failure list_pcw_720k(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
