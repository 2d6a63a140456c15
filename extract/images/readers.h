// Entry points of pelfry's disk image readers, one source per machine.
#pragma once

#include <cstdint>

// Apple II (apple2.cpp, apple2_nib.cpp, apple2_multi.cpp)
void extract_apple(int count);
void extract_apple_dsk();
void extract_apple_dsk_nib();
void convert_nib_image();
void extract_apple_multi_disk(int count);
// The byte offset in a sector image of sector n (track n / 16) under the
// scheme in force; n is not bounded by the disk's 560 sectors.
std::int32_t interleave_offset(std::int32_t n);
// One of the three constant schemes below; set by each Apple II path before
// its first interleave_offset().
extern const char* interleave_scheme;
extern const char* const scheme_physical;  // "0123456789ABCDEF"
extern const char* const scheme_dos;       // "0DB97531ECA8642F"
extern const char* const scheme_prodos;    // "0EDCBA987654321F"
// Multi-side games: the page map of side 1's data file, and the block numbers
// of each side's data file from its index block (row j for image j).
constexpr int page_map_size = 1024;
constexpr int side_block_rows = 5;
constexpr int index_entries = 256;
extern std::uint8_t page_map[page_map_size];
extern std::uint16_t side_blocks[side_block_rows][index_entries];
std::uint16_t page_map_word(std::uint32_t position);
void find_page(std::uint16_t page, int& side, std::uint16_t& block);
void reset_apple_multi_state();

void extract_atari(int count);    // atari.cpp
void extract_c64(int count);      // c64.cpp
void identify_c64_v3();
void identify_c64_v4();
void identify_c64_v5();
void copy_c64_one_disk(int start_track, bool skip_track_17, bool skip_track_18, int sectors_used);
void copy_c64_two_disks(int start_track, int last_track, int last_sector, bool skip_track_20);
int c64_sectors_in_track(int t);
void extract_cpc(int count);      // cpc.cpp
void extract_oric(int count);     // oric.cpp
void extract_amiga(int count);    // amiga.cpp
// ibm_drive.cpp: a raw volume, from a drive (image_files[0] null, the drive
// named by image_info[0].name, "a:") or from an image file in slot 0.
void extract_ibm_drive(int count);

// Each reader source with state of its own returns it to program start here;
// called by reset_pelfry_state().
void reset_apple_state();
void reset_cpc_state();

// Amstrad CPC (cpc.cpp): the sector map of the track mapped last (index
// within the track -> storage slot), the byte offset of a logical sector's
// data in image 0, and the story file's stored block values from the
// directory at logical sector `directory`.
constexpr int cpc_max_blocks = 128;
extern std::int32_t cpc_sector_map[9];
extern std::int32_t cpc_mapped_track;
std::int32_t cpc_sector_offset(std::int32_t logical);
int read_cpc_directory(std::int32_t directory, std::uint8_t (&block_list)[cpc_max_blocks]);
