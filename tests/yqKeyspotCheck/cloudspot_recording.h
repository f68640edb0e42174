#pragma once
// Recording folders for cloudspot and the Keyspot stand-in: the kit's tag ceiling (tags every half
// metre, 2.5 m up) seen by the top camera 0.5 m up on the vehicle, frames rendered along a trajectory
// and written by the kit's RecordingWriter (images/<n>.jpg, pose.log with the camera line first), and
// in 3D an ASCII PCD cloud of the ceiling per frame, in the camera frame.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kit/tag_recording.h"
#include "kit/test_paths.h"

namespace cloudspot_test {

struct TrajectoryPose {
    double x;
    double y;
    double yaw;
};

// Poses along a gentle S: 10 cm steps in x, a swing of 20 cm in y and 0.1 rad in heading.
inline std::vector<TrajectoryPose> sTrajectory(int n, double x0 = 0.0, double step = 0.1) {
    std::vector<TrajectoryPose> poses;
    for (int i = 0; i < n; ++i) {
        poses.push_back({x0 + step * i, 0.2 * std::sin(0.3 * i), 0.1 * std::sin(0.2 * i)});
    }
    return poses;
}

// The stored picture's camera (a third of the 1920 x 1080 frame at the top of 640 x 512).
inline std::string topCameraLine() {
    return R"({"top_cam_info":{"K":[333.3333333,0,320,0,333.3333333,180,0,0,1],"D":[],"top_cam_ext":[0,0,0.5,0,0,0]}})";
}

class CeilingRecorder {
public:
    CeilingRecorder() : ceiling_(tags(), testkit::CameraMount{}, testkit::TagCamera{}) {}

    // The 1920 x 1080 frame at a pose (rendered once per pose and kept).
    cv::Mat const& frame(TrajectoryPose const& p) {
        std::ostringstream key;
        key.precision(9);
        key << p.x << "," << p.y << "," << p.yaw;
        auto it = cache_.find(key.str());
        if (it == cache_.end()) it = cache_.emplace(key.str(), ceiling_.frame(p.x, p.y, p.yaw)).first;
        return it->second;
    }

    // Writes a recording folder: images, pose.log (times from t0 in 100 ms steps) and, with clouds,
    // pcd/<n>.pcd. Returns the folder.
    std::string write(std::string const& folder, std::vector<TrajectoryPose> const& poses, bool clouds,
                      int64_t t0 = 1700000000000) {
        testkit::RecordingWriter writer(folder, topCameraLine());
        for (size_t i = 0; i < poses.size(); ++i) {
            int const n =
                writer.add(frame(poses[i]), poses[i].x, poses[i].y, poses[i].yaw, t0 + 100 * static_cast<int64_t>(i));
            if (clouds) writeCloud(folder + "/pcd/" + std::to_string(n) + ".pcd");
        }
        return folder;
    }

    // The ceiling 2 m above the camera as an ASCII cloud every 4 pixels of the stored picture.
    static void writeCloud(std::string const& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ostringstream body;
        int count = 0;
        for (int v = 0; v < 360; v += 4) {
            for (int u = 0; u < 640; u += 4) {
                double const z = 2.0;
                body << (u - 320) * z / 333.3333333 << " " << (v - 180) * z / 333.3333333 << " " << z << "\n";
                ++count;
            }
        }
        std::ofstream out(path);
        out << "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n"
            << "COUNT 1 1 1\nWIDTH " << count << "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << count
            << "\nDATA ascii\n"
            << body.str();
    }

private:
    static std::vector<testkit::CeilingTag> tags() {
        std::vector<testkit::CeilingTag> out;
        int id = 0;
        for (int i = -6; i <= 12; ++i) {
            for (int j = -6; j <= 6; ++j) {
                out.push_back({id++ % 500, 0.3, 0.5 * i, 0.5 * j, 2.5, 0.3 * ((i + j + 12) % 5)});
            }
        }
        return out;
    }

    testkit::TagCeiling ceiling_;
    std::map<std::string, cv::Mat> cache_;
};

// A resource folder for the descriptor stand-in and cloudspot: config.json with the given text.
inline std::string writeResources(std::string const& folder, std::string const& config = R"({"top_k":512})") {
    testkit::writeFile(folder + "/config.json", config);
    return folder;
}

}  // namespace cloudspot_test
