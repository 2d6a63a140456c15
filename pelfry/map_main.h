// pelfry --map: the sector map of one game's images as an SVG.
#pragma once

// The command line after "--map" (argv[0] is that option).  The process's
// exit status, as the classic form's.
int map_main(int argc, char** argv);
