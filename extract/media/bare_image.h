// The bare images: the plain sector dumps a machine's reader takes, as the
// layouts make them and the table of kinds knows them.  A converter or a
// layout says which one it made by pointing at it (ConvertOutput::read_as),
// and the machine that claims it reads it (extract/machines/); nothing
// below the machines knows which machine that is.
#pragma once

struct BareImage {
    const char* name;  // what it is, for the machines' own checks: "Apple II sector image (DOS order)"
    // The size of the disk's sectors (or blocks) as the image holds them,
    // 0 when it holds none of one size (a nibble image): the story's
    // sectors are judged blank by it (count_blank_story_sectors).
    int sector_bytes = 0;
};

// Apple II: 35 tracks of 16 sectors of 256 bytes in DOS order; the nibble
// image of 35 tracks of 6656 disk bytes; 35 tracks of 13 sectors in DOS
// 3.2's logical order.
extern const BareImage apple_sector_image;
extern const BareImage apple_nibble_image;
extern const BareImage apple13_image;
// Apple II ProDOS volumes larger than a 5.25-inch disk (the 3.5-inch disk's
// 1600 blocks, hard disks up to 65535): 512-byte blocks in order.
extern const BareImage prodos_volume_image;
// Commodore: the 1541's D64 (35 tracks in four zones), the 1571's D71, the
// 1581's D81.
extern const BareImage d64_image;
extern const BareImage d71_image;
extern const BareImage d81_image;
// Atari 8-bit: the ATR, a 16-byte header and 128-byte sectors.
extern const BareImage atr_image;
// Amiga: the ADF, 80 cylinders of 2 heads of 11 sectors of 512 bytes.
extern const BareImage adf_image;
// Amiga: the high-density ADF, 80 cylinders of 2 heads of 22 sectors.
extern const BareImage adf_hd_image;
// Amstrad CPC: the standard DSK, 40 tracks of 9 sectors of 512 bytes, each
// behind its track information block.
extern const BareImage cpc_dsk_image;
// Oric: fluxmill's image, 40 tracks of 2 sides of 18 sectors of 256 bytes.
extern const BareImage oric_image;
// IBM PC: the raw volume, cylinder by cylinder, head by head.
extern const BareImage pc_volume_image;
// Atari ST, Macintosh and CP/M machines: their raw disks, read through
// their file systems.
extern const BareImage atari_st_image;
extern const BareImage macintosh_image;
extern const BareImage cpm_image;
// TI-99/4A: the V9T9 sector dump, 256-byte sectors in the controller's
// logical order.  PDP-11: an RX01/RX02 image (logical or physical order)
// or a raw RL01/RL02 disk, read through RT-11.
extern const BareImage ti99_image;
extern const BareImage rt11_image;
// TRS-80 Model I and III: 256-byte sectors in logical order (cylinder,
// side, id), every track as long as the longest; a JV1 image as it is.
extern const BareImage trs80_image;
// Amstrad PCW: the raw 720K disk, 80 cylinders of both sides in turn of
// 9 sectors of 512 bytes by id, read through CP/M.
extern const BareImage pcw_image;
