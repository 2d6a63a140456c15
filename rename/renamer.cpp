// tallique: checks a story file, or a zip archive holding one, and gives it
// its canonical name.
#include <cstdio>

int tallique_main(int, char**)
{
    std::fprintf(stderr, "tallique is not built yet\n");
    return 1;
}
