// Shared by the Apple II tests: writing a set of images, the Apple II lines
// of pelfry's transcripts, and running pelfry inside the test process.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract/extraction/protocol.h"
#include "pelfry/in_process.h"
#include "support/files.h"
#include "support/transcript.h"

inline std::vector<std::string> write_images(const ScratchDir& dir, const std::vector<Bytes>& images,
                                             const std::vector<std::string>& names)
{
    std::vector<std::string> args;
    for (std::size_t i = 0; i < images.size(); ++i) {
        write_file(dir.file(names[i]), images[i]);
        args.push_back(names[i]);
    }
    return args;
}

// The first line of every Apple II run, and the line of a sector image's
// order ("0DB97531ECA8642F" and the like).
inline const std::string apple_line = input_line("Apple ][ disk image.");
inline std::string interleave_line(const std::string& order)
{
    return "Assuming sector interleaving scheme " + order + ".\n";
}

// pelfry_main inside the test process, so that the test can look at the
// process afterwards; returns the exit status.
inline int run_pelfry_in_process(std::vector<std::string> args)
{
    std::vector<char*> argv;
    static char program[] = "pelfry";
    argv.push_back(program);
    for (std::string& a : args) argv.push_back(a.data());
    return run_in_process([&] { pelfry_main(static_cast<int>(argv.size()), argv.data()); });
}

// The files this process holds open, as /proc shows them.
inline std::vector<std::string> open_files()
{
    std::vector<std::string> files;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return files;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) files.push_back(std::string(target, static_cast<std::size_t>(n)));
    }
    closedir(d);
    return files;
}
