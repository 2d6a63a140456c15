// Replays every file of the fuzz corpora through the fuzz targets' own entry
// points, so that the inputs the fuzzer found (and the seeds it started
// from) keep guarding the programs in every normal test run.  An input
// passes when the program ends normally on it; under the sanitizer build any
// memory fault or undefined behaviour ends the test binary instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

using Entry = void (*)(const std::uint8_t*, std::size_t);

std::vector<fs::path> corpus_files(const std::string& target)
{
    std::vector<fs::path> files;
    fs::path dir = fs::path(FUZZ_CORPUS_DIR) / target;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::string& target, Entry entry)
{
    std::vector<fs::path> files = corpus_files(target);
    ASSERT_FALSE(files.empty()) << "no corpus for " << target;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        Bytes input = read_file(file.string());
        entry(input.data(), input.size());
    }
}

TEST(FuzzReplay, PelfryCorpus) { replay("fuzz_pelfry", fuzz_pelfry); }
TEST(FuzzReplay, TalliqueCorpus) { replay("fuzz_tallique", fuzz_tallique); }
TEST(FuzzReplay, FluxmillCorpus) { replay("fuzz_fluxmill", fuzz_fluxmill); }
TEST(FuzzReplay, FluxCorpus) { replay("fuzz_flux", fuzz_flux); }
TEST(FuzzReplay, CollectionCorpus) { replay("fuzz_collection", fuzz_collection); }

} // namespace
