#pragma once
// Frames of a recorded data folder: JPG images (in "images", or "image", "rgb", "RGB", or the folder
// itself) paired with same-stem PCD clouds, in stem order (numeric stems first, by value).

#include <filesystem>
#include <string>
#include <vector>

namespace cloudspot {

struct FramePair {
    std::string stem;
    std::filesystem::path image_path;
    std::filesystem::path pcd_path;  // empty when none
};

// Stem order: numeric stems by value before all others; ties and the rest byte-wise.
bool FrameStemLess(std::string const& a, std::string const& b);

std::vector<FramePair> CollectFramePairs(std::filesystem::path const& dataDir, bool is3d,
                                         std::filesystem::path& imageDir);
std::vector<FramePair> CollectFramePairsFromImageDir(std::filesystem::path const& imageDir,
                                                     std::filesystem::path const& dataDir, bool is3d);
// The stem's ".pcd" beside the image, in the data folder or its cloud subfolders; regular files only.
std::filesystem::path FindPcdForImage(std::filesystem::path const& dataDir, std::filesystem::path const& image,
                                      std::string const& stem);

}  // namespace cloudspot
