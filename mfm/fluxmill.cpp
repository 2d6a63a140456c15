// fluxmill: turns an MFM track image into a plain sector image.
#include <cstdio>

int fluxmill_main(int, char**)
{
    std::printf("fluxmill is not built yet\n");
    return 1;
}
