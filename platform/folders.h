// Walking folders: what an entry is, a folder's entries, and a folder's
// identity, so that a walk neither follows links to folders nor loops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class EntryKind {
    missing,         // nothing there, or a link that points nowhere
    file,            // a regular file, or a link to one
    folder,          // a folder itself
    link_to_folder,  // a symbolic link to a folder
    other,           // a FIFO, device or socket (or a link to one)
};

EntryKind entry_kind(const char* path);

// The names of a folder's entries, "." and ".." left out, in no order.
// False when the folder cannot be read.
bool list_folder(const char* path, std::vector<std::string>& names);

// A folder's identity (device and inode).  False where the system gives
// none that can be trusted (Windows), or the folder is gone.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
bool folder_id(const char* path, FolderId& id);
