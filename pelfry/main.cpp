#include "pelfry/pelfry.h"
#include "platform/files.h"

// A write past the file-size limit fails and is reported, rather than
// killing the program without a word.
int main(int argc, char** argv)
{
    platform_ignore_file_size_signal();
    return pelfry_main(argc, argv);
}
