// Small file helpers for the tests: scratch folders, whole-file read and
// write, and finding optional tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the build tree, removed with its contents when the
// object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);

// The text of a golden file of tests/golden: what a program prints exactly,
// kept once for every test that compares with it.
std::string golden_text(const std::string& name);

// Full path of an installed tool (PATH, then /usr/games), or "" if missing.
std::string find_tool(const std::string& name);

// A deterministic byte stream for story bodies and filler.
Bytes pseudo_random_bytes(std::size_t count, std::uint32_t seed);
