// pelfry's collection forms on the command line.
#pragma once

// The command line after "-l" or "--all" (argv[0] is that option).  The
// process's exit status: 0 when no set is "bad checksum" or "error".
int collection_main(int argc, char** argv);
