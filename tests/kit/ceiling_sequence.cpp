// Ceiling image sequences and the descriptor model folder of the descriptor tools' tests.
#include "kit/ceiling_sequence.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

namespace testkit {

namespace {

// Both heights enter the ceiling and the overlap calculation. Their 2 m difference is the depth:
// at a focal length of 400 pixels, one pixel covers 5 mm of ceiling.
constexpr double kSequenceCameraHeight = 0.5;
constexpr double kSequenceCeilingHeight = 2.5;

bool sequenceWriteText(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Write errors may surface only when the buffer is flushed, so the state is checked after
    // close. A failed open ends up as false as well.
    out << text;
    out.close();
    return out.good();
}

}  // namespace

TagCeiling keyspotCeiling(double x0, double y0, double halfExtent) {
    std::vector<CeilingTag> tags;
    int id = 0;
    // The small subtraction keeps a quotient just above a whole number, by rounding alone, from
    // adding a ring. A half extent of 1 m gives n = 2 and 25 tags.
    int const n = static_cast<int>(std::ceil(halfExtent / 0.5 - 1e-9));
    // The centre snaps to the half-metre lattice (1.3 becomes 1.5), so tag positions for different
    // centres fall on the same lattice.
    double const gx = std::round(x0 * 2.0) / 2.0;
    double const gy = std::round(y0 * 2.0) / 2.0;
    for (int i = -n; i <= n; ++i) {
        for (int j = -n; j <= n; ++j) {
            // Ids repeat after 500 tags. The remainder is negative for negative i + j, so the last
            // value runs from -1.2 to 1.2.
            tags.push_back({id++ % 500, 0.3, gx + 0.5 * i, gy + 0.5 * j, kSequenceCeilingHeight, 0.3 * ((i + j) % 5)});
        }
    }
    TagCamera camera;
    camera.width = 640;
    camera.height = 512;
    camera.fx = camera.fy = 400.0;
    camera.cx = 320.0;
    camera.cy = 256.0;
    CameraMount mount;
    mount.z = kSequenceCameraHeight;
    return TagCeiling(tags, mount, camera);
}

std::vector<SequencePose> driftPoses(int frames, double pixelsPerFrame, double x0, double y0) {
    std::vector<SequencePose> poses;
    for (int i = 0; i < frames; ++i) {
        // Computed from the index rather than summed up, so rounding does not build up over a long
        // sequence.
        poses.push_back({x0 + i * pixelsPerFrame * kKeyspotMetresPerPixel, y0, 0.0});
    }
    return poses;
}

std::vector<std::string> writeCeilingSequence(TagCeiling& ceiling, std::string const& folder,
                                              std::vector<SequencePose> const& poses, std::string const& extension,
                                              int first) {
    // The error is not looked at here: a folder that could not be made shows up as a failed
    // picture write below.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // PNG pictures are stored without compression: the tools read the same pixels, and on the real-log
    // sequences deflating them took about a quarter of the writer's time and inflating them a sixth of
    // spotscore's.
    std::vector<int> const stored =
        extension == "png" ? std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 0} : std::vector<int>{};
    std::vector<std::string> paths;
    for (size_t i = 0; i < poses.size(); ++i) {
        std::string const path = folder + "/" + std::to_string(first + static_cast<int>(i)) + "." + extension;
        // The last argument follows the index in poses, not the file number, so changing first
        // renames the pictures without changing what is passed to frame.
        cv::Mat const picture =
            ceiling.frame(poses[i].x, poses[i].y, poses[i].theta, true, 5 + static_cast<uint32_t>(i));
        if (!cv::imwrite(path, picture, stored)) {
            // One failed write empties the whole result, though pictures already written stay on
            // disk.
            return {};
        }
        paths.push_back(path);
    }
    return paths;
}

// Samples every 16th pixel of a, projects it to the ceiling and back into b, and returns the share
// that lands in b's picture. For the 640 by 512 camera, moving b by 0.8 m along x at equal heading
// shifts the picture 160 pixels and gives about 0.75. The measure is not weighted by what is
// visible there. The depth comes from the constants above, so the ceiling must have been built
// with the same heights.
double ceilingOverlap(TagCeiling const& ceiling, SequencePose const& a, SequencePose const& b) {
    TagCamera const& c = ceiling.camera();
    double const depth = kSequenceCeilingHeight - kSequenceCameraHeight;
    int inside = 0;
    int total = 0;
    for (int v = 0; v < c.height; v += 16) {
        for (int u = 0; u < c.width; u += 16) {
            // The ceiling point of pixel (u, v) at pose a (camera axes along the vehicle's), in the map.
            double const lx = (u - c.cx) / c.fx * depth;
            double const ly = (v - c.cy) / c.fy * depth;
            double const mx = a.x + std::cos(a.theta) * lx - std::sin(a.theta) * ly;
            double const my = a.y + std::sin(a.theta) * lx + std::cos(a.theta) * ly;
            // The same point seen from pose b.
            double const dx = mx - b.x;
            double const dy = my - b.y;
            // The inverse rotation of b, taking the map offset into b's own axes.
            double const bx = std::cos(b.theta) * dx + std::sin(b.theta) * dy;
            double const by = -std::sin(b.theta) * dx + std::cos(b.theta) * dy;
            double const ub = c.fx * bx / depth + c.cx;
            double const vb = c.fy * by / depth + c.cy;
            ++total;
            if (ub >= 0 && vb >= 0 && ub < c.width && vb < c.height) {
                ++inside;
            }
        }
    }
    return total > 0 ? static_cast<double>(inside) / total : 0.0;
}

bool writeDescriptorModelFolder(std::string const& folder, int topK) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The second file is written only if the first succeeded, and true means both were.
    return sequenceWriteText(folder + "/model.rknn",
                             "placeholder: the descriptor inference stand-in reads no model\n") &&
           sequenceWriteText(folder + "/config.json",
                             "{\"top_k\": " + std::to_string(topK) + ", \"descriptor_dim\": 64}\n");
}

}  // namespace testkit
