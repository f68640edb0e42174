// Writes the sample envelopes as libFuzzer seed corpora: <folder>/<target>/seed_<n>, one folder per
// fuzz target. Usage: yqProtoFuzzSeeds <folder>
#include "sample_messages.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

// Pairs each target folder name with the function that builds its samples, then walks the table,
// creating the folder and writing one binary file per sample. The exit code is 2 for a wrong
// argument count, 1 as soon as a folder or file fails, and 0 otherwise. Files written before a
// failure stay on disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    struct Target {
        const char* name;
        std::function<std::vector<std::string>()> samples;
    };
    const std::vector<Target> targets = {
        {"robot_message", yqproto_test::robotMessageSamples},
        {"robot_data", yqproto_test::robotDataSamples},
        {"ui_datagram", yqproto_test::uiDatagramSamples},
        {"viso_location", yqproto_test::visoLocationSamples},
        {"simulate_protocol", yqproto_test::simulateProtocolSamples},
    };
    for (const Target& target : targets) {
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / target.name;
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), error.message().c_str());
            return 1;
        }
        // Numbering restarts at 0 in each folder, so a rerun overwrites seed_0, seed_1 and so on,
        // while higher numbers left by a longer earlier run remain.
        int index = 0;
        for (const std::string& sample : target.samples()) {
            const std::filesystem::path file = folder / ("seed_" + std::to_string(index++));
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(sample.data(), static_cast<std::streamsize>(sample.size()));
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                return 1;
            }
        }
    }
    return 0;
}
