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

    // The 1920 x 1080 frame at a pose, rendered once per pose in the process and kept: the tests of a
    // suite record the same trajectories again and again, and every recorder draws the same ceiling with
    // the same renderer settings, so a frame rendered for one test is the frame another would render.
    cv::Mat const& frame(TrajectoryPose const& p) {
        std::ostringstream key;
        key.precision(9);
        key << p.x << "," << p.y << "," << p.yaw;
        std::map<std::string, cv::Mat>& cache = renderedFrames();
        auto it = cache.find(key.str());
        if (it == cache.end()) it = cache.emplace(key.str(), ceiling_.frame(p.x, p.y, p.yaw)).first;
        return it->second;
    }

    // Writes a recording folder: images, pose.log (times from t0 in 100 ms steps) and, with clouds,
    // pcd/<n>.pcd. The images are seen from seenFrom[i] where given (a pose log that is off), else from
    // the logged poses. Returns the folder.
    std::string write(std::string const& folder, std::vector<TrajectoryPose> const& poses, bool clouds,
                      int64_t t0 = 1700000000000, std::vector<TrajectoryPose> const* seenFrom = nullptr) {
        testkit::RecordingWriter writer(folder, topCameraLine());
        for (size_t i = 0; i < poses.size(); ++i) {
            TrajectoryPose const& seen = seenFrom != nullptr ? seenFrom->at(i) : poses[i];
            int const n =
                writer.add(frame(seen), poses[i].x, poses[i].y, poses[i].yaw, t0 + 100 * static_cast<int64_t>(i));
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

    // Frames by pose, shared by every recorder of the process (tests run one at a time).
    static std::map<std::string, cv::Mat>& renderedFrames() {
        static std::map<std::string, cv::Mat> frames;
        return frames;
    }

    testkit::TagCeiling ceiling_;
};

// A resource folder for the descriptor stand-in and cloudspot: config.json with the given text.
inline std::string writeResources(std::string const& folder, std::string const& config = R"({"top_k":512})") {
    testkit::writeFile(folder + "/config.json", config);
    return folder;
}

}  // namespace cloudspot_test
