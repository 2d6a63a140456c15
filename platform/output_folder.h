// The folder a run writes its files into, opened once: files are made,
// written, renamed and removed there by their names in it.  Where the
// system has descriptors for folders the folder is held open and each name
// is looked up in it alone, so that a run of thousands of files does not
// walk the folder's path again for each; on Windows the path and the name
// are joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files.h"

struct OutputFolder {
    std::string path;
    int fd = -1;  // open on the folder; -1 on Windows
};

// Opens the folder at path, which must exist.  False when it cannot be.
bool open_output_folder(const std::string& path, OutputFolder& folder);
void close_output_folder(OutputFolder& folder);

// Creates name in the folder as a new file open for writing bytes: never an
// entry that exists, a symbolic link included.  A descriptor, or -1 with
// errno set (EEXIST when the name is taken).
int create_new_in(const OutputFolder& folder, const char* name);
// Writes all the bytes to the descriptor with as few calls as the system
// allows, and closes it whatever happens.  True when every byte was written
// and the close succeeded.
bool write_all_and_close(int fd, const std::uint8_t* bytes, std::size_t size);
// A stream writing bytes to a descriptor create_new_in gave, which it takes
// over (closed also when no stream can be made: null then).
std::FILE* platform_stream_of_new_file(int fd);
// rename_no_replace (platform/rename.h) with both names in the folder.
bool rename_no_replace_in(const OutputFolder& folder, const char* old_name, const char* new_name);
// Removes the name from the folder (nothing when it is not there).
void remove_in(const OutputFolder& folder, const char* name);
// path_entry_exists and open_input (platform/create.h, platform/files.h) for
// a name in the folder.
bool entry_exists_in(const OutputFolder& folder, const char* name);
std::FILE* open_input_in(const OutputFolder& folder, const char* name, InputOpen& result);
