#include "platform/files.h"

int tallique_main(int argc, char** argv);

// A write past the file-size limit fails and is reported, rather than
// killing the program without a word.
int main(int argc, char** argv)
{
    platform_ignore_file_size_signal();
    return tallique_main(argc, argv);
}
