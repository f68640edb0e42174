/*
 * Converts a trust grid to the bytes of a PGM image in memory and reads such an image back from
 * disk as rows. Grid rows run bottom up and image rows top down, so encoding flips them, while
 * reading leaves the row order to the image helper.
 */
#include "yqMap/MapTrustImage.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>

#include "algo/foundation/file_funtions.h"
#include "algo/foundation/map_reader_ros.h"

namespace yqind_libs {

std::string encodeTrustImage(algo::GridMapTrust const& trust) {
    if (trust.width <= 0 || trust.height <= 0 || static_cast<int>(trust.cells.size()) < trust.height) return {};
    cv::Mat image(trust.height, trust.width, CV_8UC1);
    // With height 3, image row 0 takes cells[2] and row 2 takes cells[0]; a cell of 230 is stored
    // as 200.
    for (int k = 0; k < trust.height; ++k) {
        std::vector<uint8_t> const& row = trust.cells[trust.height - 1 - k];
        if (static_cast<int>(row.size()) < trust.width) return {};
        for (int c = 0; c < trust.width; ++c) image.at<uint8_t>(k, c) = std::min(row[c], kMaxImageTrust);
    }
    std::vector<uchar> bytes;
    if (!cv::imencode(".pgm", image, bytes)) return {};
    return std::string(bytes.begin(), bytes.end());
}

bool readTrustImage(std::string const& path, std::vector<std::vector<uint8_t>>& rows, std::string& error) {
    if (!algo::existFile(path)) {
        error = "trust image " + path + " does not exist";
        return false;
    }
    std::vector<std::vector<uint8_t>> read = algo::readImageToVectorCompact(path);
    if (read.empty() || read.front().empty()) {
        error = "trust image " + path + " cannot be read or holds no pixel";
        return false;
    }
    // Assigned only after both checks, so a failed read leaves the caller's rows unchanged.
    rows = std::move(read);
    return true;
}

}  // namespace yqind_libs
