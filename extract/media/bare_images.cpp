// The bare images, one object each: they are told apart by address.
#include "extract/media/bare_image.h"

const BareImage apple_sector_image{"Apple II sector image (DOS order)", 256};
const BareImage apple_nibble_image{"Apple II nibble image", 0};
const BareImage apple13_image{"Apple II 13-sector image (logical order)", 256};
const BareImage prodos_volume_image{"Apple II ProDOS volume (block order)", 512};
const BareImage d64_image{"Commodore 1541 D64 image", 256};
const BareImage d71_image{"Commodore 1571 D71 image", 256};
const BareImage d81_image{"Commodore 1581 D81 image", 256};
const BareImage atr_image{"Atari ATR image", 128};
const BareImage adf_image{"Amiga ADF image", 512};
const BareImage adf_hd_image{"Amiga high-density ADF image", 512};
const BareImage cpc_dsk_image{"Amstrad CPC standard DSK image", 512};
const BareImage oric_image{"Oric disk image", 256};
const BareImage pc_volume_image{"IBM PC raw volume", 512};
const BareImage atari_st_image{"Atari ST raw disk", 512};
const BareImage macintosh_image{"Macintosh raw disk", 512};
const BareImage cpm_image{"raw CP/M disk", 512};
const BareImage ti99_image{"TI-99/4A V9T9 sector image", 256};
const BareImage rt11_image{"PDP-11 RX or RL image", 512};
const BareImage trs80_image{"TRS-80 sector image", 256};
const BareImage pcw_image{"Amstrad PCW raw disk", 512};
