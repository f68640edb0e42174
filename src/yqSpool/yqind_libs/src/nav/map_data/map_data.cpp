/*
 * Reads an image as 8-bit grey, maps each grey value to a cell code and stores the rows bottom up.
 */
#include "nav/map_data/map_data.h"

#include <opencv2/imgcodecs.hpp>

#include <stdexcept>

namespace yqind_libs {

bool MapData::loadFromFile(std::string const& path, Coding coding) {
    cv::Mat const image = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (image.empty()) throw std::runtime_error("failed to open image file \"" + path + "\"");
    uint64_t const w = static_cast<uint64_t>(image.cols), h = static_cast<uint64_t>(image.rows);
    std::vector<uint8_t> coded(w * h);
    for (uint64_t i = 0; i < h; ++i) {
        uint8_t const* row = image.ptr<uint8_t>(static_cast<int>(i));
        for (uint64_t j = 0; j < w; ++j) {
            uint8_t const v = row[j];
            uint8_t code = 0;
            if (coding == Coding::Library) {
                code = v <= 4 ? 100 : v == 215 ? 150 : v == 87 ? 50 : 0;
            } else {
                code = v <= 5 ? 100 : v == 215 ? 50 : v == 87 ? 250 : 0;
            }
            // Flips the rows: in an image 3 high, row 0 goes to cell row 2, starting at offset 2 *
            // w.
            coded[(h - 1 - i) * w + j] = code;
        }
    }
    // The members change only after the whole image is coded, so a throw above cannot leave size
    // and cells disagreeing.
    width = w;
    height = h;
    cells = std::move(coded);
    return true;
}

}  // namespace yqind_libs
