#pragma once
// MapData: a cell grid coded from a grey map image, row 0 at the bottom of the image. Plain value.

#include <cstdint>
#include <string>
#include <vector>

namespace yqind_libs {

struct MapData {
    // Library: 0-4 -> 100, 5 -> 0, 215 -> 150, 87 -> 50, other -> 0 (the planners' coding).
    // Host: 0-5 -> 100, 215 -> 50, 87 -> 250, other -> 0 (the coding the host's map readers use).
    enum class Coding { Library, Host };

    uint64_t width{0};
    uint64_t height{0};
    std::vector<uint8_t> cells;  // width * height, row-major, row 0 = bottom image row

    // Loads and codes the image; true. An unreadable image raises std::runtime_error
    // ("failed to open image file \"<path>\"") and leaves the object as it was.
    bool loadFromFile(std::string const& path, Coding coding = Coding::Library);
};

}  // namespace yqind_libs
