// Walking folders: what an entry is, and a walk down a tree of folders that
// neither follows links to folders nor loops, however deep the tree and
// however long its paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

enum class EntryKind {
    missing,         // nothing there, or a link that points nowhere
    file,            // a regular file, or a link to one
    folder,          // a folder itself
    link_to_folder,  // a symbolic link to a folder
    other,           // a FIFO, device or socket (or a link to one)
};

EntryKind entry_kind(const char* path);

// What the walk hands its visitor.
enum class WalkKind {
    file,                // a regular file, or a symbolic link to one
    missing,             // gone since the folder was listed, or a link that points nowhere
    unreadable_folder,   // a folder that cannot be opened or listed (the walk's start too)
};

// One entry met by the walk, valid for the visitor's call only.
struct WalkEntry {
    const std::string& path;  // the whole path: the walk's start, then the names below it
    WalkKind kind;
    // Where the entry is: its folder, open while the visitor runs (-1 on
    // Windows, where the path is used), and its name in that folder.  Open it
    // with open_walk_entry, which goes through the folder: the whole path
    // may be longer than the system lets an open take.
    int folder_fd;
    const char* name;
};

// Opens a walk's entry for reading bytes as open_input does (a FIFO, socket
// or device swapped in since the listing is refused).
std::FILE* open_walk_entry(const WalkEntry& entry, InputOpen& result);

// The size of a walk's entry and its first bytes (up to length of them into
// head), for telling its kind: opened as open_walk_entry opens it, but a
// regular file read with a single call and no stream, since a walk may meet
// many thousands.  False when it cannot be opened or read; then got is 0.
bool read_walk_entry_head(const WalkEntry& entry, std::uint8_t* head, std::size_t length,
                          std::int64_t& size, std::size_t& got);

// A walk's folder kept open after its visit, so that its entries can be
// read later (in other threads): a descriptor of its own, to be given back
// with release_walk_folder; -1 where the walk goes by path (Windows), which
// the entry's path then stands for.  An entry stands again as
// WalkEntry{path, kind, kept, name}.
int keep_walk_folder(const WalkEntry& entry);
void release_walk_folder(int kept);

// Receives the walk's entries one by one, in the walk's order.
using WalkVisitor = void (*)(void* context, const WalkEntry& entry);

// Walks the folder at path (a symbolic link to a folder is followed there,
// and only there): its entries in byte order of their names, each folder's
// entries where the folder stands in that order.  Files, missing entries and
// folders that cannot be read go to the visitor; links to folders are not
// followed; FIFOs, devices and sockets are passed over, since opening one
// could block or read without end; a folder already on the way down (met
// again through a bind mount, say) is not walked twice, so a loop ends.
// Each folder on the way down holds one open descriptor, so the depth is
// bounded by the process's limit on open files and the paths' length by
// nothing.  (On Windows the walk goes by path, with no loop test.)
void walk_folder_tree(const std::string& path, WalkVisitor visit, void* context);

// The same walk over the folder's own entries only: the folders in it are
// passed over.
void walk_folder(const std::string& path, WalkVisitor visit, void* context);

// The same walk told a folder at a time as well: when a folder's entries
// are listed, before any of them is visited, listed gets the folder's own
// files and missing entries (those its visits will give, in their order;
// its folder is open as folder_fd while listed runs, -1 on Windows), and
// after the folder's last entry (and every folder below it), left.  A
// caller can so take in a whole folder before the first entry of a folder
// below it comes.
struct WalkListed {
    const char* name;
    WalkKind kind;  // file or missing
};
struct WalkListing {
    const std::string& folder;
    int folder_fd;
    const std::vector<WalkListed>& entries;
};
struct WalkFolderHooks {
    void (*listed)(void* context, const WalkListing& listing);
    void (*left)(void* context, const std::string& folder);
};
void walk_folders(const std::string& path, bool recurse, WalkVisitor visit, const WalkFolderHooks& hooks,
                  void* context);
