#include "platform/files.h"

int fluxmill_main(int argc, char** argv);

// A write past the file-size limit fails and is reported, rather than
// killing the program without a word.
int main(int argc, char** argv)
{
    platform_ignore_file_size_signal();
    return fluxmill_main(argc, argv);
}
