// Helpers of the file system tests: a file's bytes through its runs, the
// chosen story's bytes, and the peers that write real file systems.
#pragma once

#include <string>
#include <vector>

#include "extract/filesystems/filesystem.h"
#include "extract/filesystems/story_file.h"
#include "support/files.h"

Bytes file_bytes(const Bytes& image, const DiskFile& file);
const DiskFile* find_file(const std::vector<DiskFile>& files, const std::string& name);

// Lists the image, chooses the story and returns its bytes ("" fails the test).
Bytes story_through(FileSystemLister list, const Bytes& image, std::vector<DiskFile>* files = nullptr);

// A story of the version whose checksum is good.
Bytes test_story(int version, std::size_t length, std::uint32_t seed = 7);

// Runs a shell command line in dir; fails the test when it does not exit 0.
void shell(const ScratchDir& dir, const std::string& command);
