// The main of a fuzz target in the normal build, where there is no libFuzzer: every file named on
// the command line, and every regular file in each folder named there (sorted by name), goes
// through LLVMFuzzerTestOneInput once. A target whose property fails aborts, as under libFuzzer;
// a folder that is missing or holds no input is an error too, since a replay of nothing checks
// nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Only some targets have one.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool Replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A copy of exactly the input's size, so a read past its end is a read past an allocation.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER|FILE...\n  replays every input through the fuzz target once\n", argv[0]);
        return 2;
    }
    // The target may take the command line; the inputs are read from a copy made before.
    const std::vector<std::string> sources(argv + 1, argv + argc);
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::size_t replayed = 0;
    for (const std::string& source : sources) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(source, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(source, error)) {
                if (entry.is_regular_file(error))
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
        } else if (std::filesystem::is_regular_file(source, error)) {
            files.push_back(source);
        }
        if (files.empty()) {
            std::fprintf(stderr, "no input in %s\n", source.c_str());
            return 1;
        }
        for (const auto& file : files) {
            if (!Replay(file))
                return 1;
        }
        std::printf("%s: %zu inputs replayed\n", source.c_str(), files.size());
        replayed += files.size();
    }
    std::printf("%zu inputs replayed, every one held\n", replayed);
    return 0;
}
