// Frame pair collection.
#include "yqKeyspotCheck/cloudspot/frame_pairs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace cloudspot {

namespace fs = std::filesystem;

namespace {

// The whole stem must parse: "1700.25" gives 1700.25, while "12_a" stops at the underscore and
// counts as a name. An overflow such as "1e999" comes back infinite and is refused too. Use value
// only when the result is true.
bool framePairNumeric(std::string const& stem, double& value) {
    // A literal starts with a digit, a sign or a point: strtod's "inf", "nan" and hex forms are names.
    if (stem.empty() || std::string("0123456789+-.").find(stem[0]) == std::string::npos ||
        stem.find_first_of("xXpP") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(stem.c_str(), &end);
    return end == stem.c_str() + stem.size() && std::isfinite(value);
}

}  // namespace

bool FrameStemLess(std::string const& a, std::string const& b) {
    double va = 0, vb = 0;
    bool const na = framePairNumeric(a, va), nb = framePairNumeric(b, vb);
    // When just one stem is numeric, na is true exactly if that one is a, so numbers sort first.
    if (na != nb) return na;
    if (na && va != vb) return va < vb;
    // Equal values still get an order: "007" comes before "7" byte-wise, so only identical stems
    // tie, as std::sort's strict ordering allows.
    return a < b;
}

fs::path FindPcdForImage(fs::path const& dataDir, fs::path const& image, std::string const& stem) {
    std::string const name = stem + ".pcd";
    // List order is priority: a cloud beside the image wins over one in the data folder, and that
    // over the subfolders.
    std::vector<fs::path> candidates{image.parent_path() / name, dataDir / name};
    for (char const* sub : {"pcd", "pcds", "pointcloud", "point_cloud", "pointclouds", "cloud", "clouds"}) {
        candidates.push_back(dataDir / sub / name);
    }
    for (fs::path const& c : candidates) {
        // Regular files only: a folder or a device of that name is no cloud.
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c;
    }
    return {};
}

std::vector<FramePair> CollectFramePairsFromImageDir(fs::path const& imageDir, fs::path const& dataDir, bool is3d) {
    std::vector<FramePair> pairs;
    std::error_code ec;
    // The error_code forms keep a folder that cannot be read from throwing; the loop just ends.
    for (fs::directory_iterator it(imageDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!fs::is_regular_file(it->path(), kind)) continue;
        std::string ext = it->path().extension().string();
        // The unsigned char parameter matters: std::tolower is undefined for negative char values,
        // which non-ASCII names can hold.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext != ".jpg" && ext != ".jpeg") continue;
        FramePair pair{it->path().stem().string(), it->path(), {}};
        pair.pcd_path = FindPcdForImage(dataDir, pair.image_path, pair.stem);
        // In 3D a frame needs its cloud; otherwise it stays, with pcd_path empty.
        if (is3d && pair.pcd_path.empty()) continue;
        pairs.push_back(std::move(pair));
    }
    // Directory iteration has no specified order, so frame order comes from this sort alone.
    std::sort(pairs.begin(), pairs.end(),
              [](FramePair const& a, FramePair const& b) { return FrameStemLess(a.stem, b.stem); });
    return pairs;
}

std::vector<FramePair> CollectFramePairs(fs::path const& dataDir, bool is3d, fs::path& imageDir) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    // An existing "images" folder is the sole candidate: even when it yields no pairs, the others
    // are not tried.
    if (fs::is_directory(dataDir / "images", ec)) {
        candidates.push_back(dataDir / "images");
    } else {
        for (char const* sub : {"image", "rgb", "RGB"}) candidates.push_back(dataDir / sub);
        candidates.push_back(dataDir);
    }
    for (fs::path const& c : candidates) {
        if (!fs::is_directory(c, ec)) continue;
        auto pairs = CollectFramePairsFromImageDir(c, dataDir, is3d);
        if (!pairs.empty()) {
            imageDir = c;
            return pairs;
        }
    }
    imageDir = dataDir;
    return {};
}

}  // namespace cloudspot
