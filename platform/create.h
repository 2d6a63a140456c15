// Creating an output file that must not exist yet.
//
// Fluxmill never overwrites anything: it first asks whether the name is
// taken at all, without opening it (opening a FIFO for reading would block
// until a writer comes), and then creates the file exclusively, so that an
// entry appearing between the two steps is still left alone.
#pragma once

#include <cstdio>

// True when there is any entry at path: a file, a folder, a device, a FIFO
// or a symbolic link, even one that points nowhere.  The entry is not opened
// and a link is not followed.
bool path_entry_exists(const char* path);

// Creates path as a new file and opens it for writing bytes.  Fails (null,
// errno set; EEXIST when the name is taken) rather than open an entry that
// exists, a symbolic link included.
std::FILE* create_new_file(const char* path);

// Opens path for appending text, creating it if it is missing, but only when
// what is there is a regular file: a symbolic link is not followed (it could
// point anywhere the user can write) and a FIFO, device or folder is not
// opened for good.  Null on failure.
std::FILE* open_regular_for_append(const char* path);
