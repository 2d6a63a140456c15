// Renaming without replacing: the new name must never take another file's place.
#pragma once

// True when both names exist and are the same file (the names themselves,
// symbolic links not followed): the same device and inode, on Windows the
// same volume and file index.  This is the case of a name that is already
// what it should be, or that differs only in letter case on a file system
// that ignores case.
bool names_same_file(const char* old_name, const char* new_name);

// Gives the file old_name the name new_name, only if no file holds new_name
// yet.  True on success; false when new_name exists or the system refused.
//
// POSIX rename() silently replaces an existing new_name.  On Linux we ask
// for renameat2() with RENAME_NOREPLACE; a file system that does not support
// it gets link() and unlink(), which fails when new_name exists; one without
// hard links gets an lstat() test and then rename(), which leaves only a
// small window for a file that appears in between.  On Windows MoveFileExA
// without MOVEFILE_REPLACE_EXISTING never replaces.
bool rename_no_replace(const char* old_name, const char* new_name);

#ifndef _WIN32
// The same with each name taken in a folder open as a descriptor (AT_FDCWD:
// the current folder), so that a run that renames many files in one folder
// does not look the folder's path up again for each.
bool rename_no_replace_at(int old_dir, const char* old_name, int new_dir, const char* new_name);
#endif
