// globepair: compares the learned features of a run-time image and a map image taken at two known robot
// poses, projects the best pairs into the world plane through the camera model, and writes a log and
// pictures for inspection.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "neurorun/neurorun.h"
#include "yqCommon/JsonText.h"
#include "yqKeyspotCheck/comparer/xfeat_compare.h"
#include "yqKeyspotCheck/tool_args.h"

namespace {

using Settings = std::unordered_map<std::string, std::string>;

// Filled by ReadCamera and used by PreprocessImage and Run. camera_matrix, rotation and
// translation hold doubles: Run reads the matrix with at<double>, and CameraToRobot multiplies
// rotation by a double vector, which OpenCV refuses for mixed element types. rotation and
// translation take a point from camera to robot coordinates.
struct CameraParams {
    cv::Mat camera_matrix;
    cv::Mat dist_coeffs;
    cv::Mat rotation;
    cv::Mat translation;
};

// Robot position and heading in the world plane. yaw goes straight into std::cos and std::sin, so
// the settings must give it in radians.
struct Pose2D {
    float x = 0.0f;
    float y = 0.0f;
    float yaw = 0.0f;
};

// Inner blanks stay: " a b \r" gives "a b". Having \r in the set lets files with CRLF line ends
// read the same as LF files. Once a first kept character is found, a last one exists too, so the
// second search needs no check.
std::string TrimSetting(std::string const& text) {
    size_t const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    size_t const last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A file that cannot be opened gives an empty map rather than an error; Run then ends with status
// 1 because img1 and img2 are not set.
Settings ReadSettings(std::string const& path) {
    Settings settings;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The cut happens before the line is split and knows no quoting, so a value cannot contain
        // # or ;. A path written as a#1.png is read as "a".
        size_t const comment = line.find_first_of("#;");
        if (comment != std::string::npos) {
            line.erase(comment);
        }
        // Only the first = separates, so "img1 = a=b.png" gives key "img1" and value "a=b.png".
        // Lines without = are skipped silently.
        size_t const eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string const key = TrimSetting(line.substr(0, eq));
        if (!key.empty()) {
            // A repeated key overwrites the earlier one: the last line wins.
            settings[key] = TrimSetting(line.substr(eq + 1));
        }
    }
    return settings;
}

// The default stands in only for an absent key. A line such as "img1=" stores an empty string, and
// that empty string is returned.
std::string GetString(Settings const& m, std::string const& key, std::string const& def) {
    auto const it = m.find(key);
    return it == m.end() ? def : it->second;
}

// A value that does not read stops the run (message naming the key): `ok` turns false.
int GetInt(Settings const& m, std::string const& key, int def, bool& ok) {
    auto const it = m.find(key);
    int value = def;
    if (it != m.end() && !yqkeyspot::ParseToolInt(key, it->second, value)) {
        ok = false;
    }
    return value;
}

// Like GetInt, this only ever turns ok to false. One flag can therefore be passed through many
// reads and tested once at the end, with each unreadable value reported on the way.
float GetFloat(Settings const& m, std::string const& key, float def, bool& ok) {
    auto const it = m.find(key);
    float value = def;
    if (it != m.end() && !yqkeyspot::ParseToolFloat(key, it->second, value)) {
        ok = false;
    }
    return value;
}

// Only the five spellings below count as true, and case matters. Other text, "TRUE" included,
// gives false even when def is true; def applies to an absent key alone.
bool GetBool(Settings const& m, std::string const& key, bool def) {
    auto const it = m.find(key);
    if (it == m.end()) {
        return def;
    }
    std::string const& v = it->second;
    return v == "1" || v == "true" || v == "True" || v == "yes" || v == "on";
}

// The camera model of a camera file; false with a message naming the fault.
bool ReadCamera(std::string const& path, CameraParams& camera, bool& opened) {
    std::ifstream in(path);
    // An unopened file returns without a message here. opened tells Run to print its own line for
    // that case and to stay quiet when a message about the contents is already out.
    opened = static_cast<bool>(in);
    if (!opened) {
        return false;
    }
    nlohmann::json const doc = common::parseJson(in, false);
    // The order of the tests matters: indexing a const JSON object with an absent key is not
    // allowed, so contains must come before doc["calibrated_params"].
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("calibrated_params") ||
        !doc["calibrated_params"].is_object()) {
        std::cerr << path << ": no JSON object with \"calibrated_params\"\n";
        return false;
    }
    auto const& p = doc["calibrated_params"];
    static char const* const keys[] = {"k1",       "k2",       "k3",         "k4",           "k5",
                                       "fx",       "cx",       "fy",         "cy",           "camera_x",
                                       "camera_y", "camera_z", "camera_yaw", "camera_pitch", "camera_roll"};
    std::unordered_map<std::string, float> v;
    // Each key must be present as a number; there are no defaults, and the first one that fails
    // ends the read. camera itself is still untouched at that point, because it is filled only
    // after the loop.
    for (char const* key : keys) {
        if (!p.contains(key) || !p[key].is_number()) {
            std::cerr << path << ": \"calibrated_params\" lacks the number \"" << key << "\"\n";
            return false;
        }
        v[key] = p[key].get<float>();
    }
    double const s = 0.375;
    // All four pixel intrinsics take the same factor: an fx of 1000 becomes 375. The distortion
    // coefficients are not scaled, since they act on normalised coordinates rather than on pixels.
    // The factor is a constant and does not follow resize_w and resize_h.
    camera.camera_matrix =
        (cv::Mat_<double>(3, 3) << s * v["fx"], 0, s * v["cx"], 0, s * v["fy"], s * v["cy"], 0, 0, 1);
    camera.dist_coeffs = (cv::Mat_<float>(5, 1) << v["k1"], v["k2"], v["k3"], v["k4"], v["k5"]);
    camera.translation = (cv::Mat_<double>(3, 1) << v["camera_x"], v["camera_y"], v["camera_z"]);
    cv::Mat const rvec = (cv::Mat_<double>(3, 1) << v["camera_roll"], v["camera_pitch"], v["camera_yaw"]);
    cv::Rodrigues(rvec, camera.rotation);
    return true;
}

// False, with the reason on standard error, when the image library refuses the image or runs out of
// memory.
bool PreprocessImage(cv::Mat& image, CameraParams const& camera, int width, int height) {
    if (image.empty()) {
        return true;
    }
    // Resizing comes before undistortion because camera_matrix holds scaled intrinsics; run on the
    // raw picture, cv::undistort would work with a wrong centre and focal length.
    if (!yqkeyspot::PrepareToolImage(image, true, width, height)) {
        return false;
    }
    return yqkeyspot::ToolImageStep([&] {
        cv::Mat undistorted;
        // Passing camera_matrix again as the new matrix keeps the intrinsics of the undistorted
        // picture unchanged. That is what lets Run turn key points into rays with plain fx, fy, cx
        // and cy. The result goes into a separate Mat because cv::undistort does not work in
        // place.
        cv::undistort(image, undistorted, camera.camera_matrix, camera.dist_coeffs, camera.camera_matrix);
        image = undistorted;
    });
}

// Computes rotation * point + translation in double and narrows the result to float. If either
// matrix is empty the point comes back unchanged, still in camera coordinates.
cv::Point3f CameraToRobot(cv::Point3f const& point, cv::Mat const& rotation, cv::Mat const& translation) {
    if (rotation.empty() || translation.empty()) {
        return point;
    }
    cv::Mat const p = (cv::Mat_<double>(3, 1) << point.x, point.y, point.z);
    cv::Mat const r = rotation * p + translation;
    return {static_cast<float>(r.at<double>(0)), static_cast<float>(r.at<double>(1)),
            static_cast<float>(r.at<double>(2))};
}

// Rotates by yaw, then shifts by the position; the height r.z is dropped. For pose (1, 2) with yaw
// of a quarter turn, the robot point (3, 0) lands at (1, 5).
cv::Point2f RobotToWorldXY(cv::Point3f const& r, Pose2D const& pose) {
    float const c = std::cos(pose.yaw);
    float const s = std::sin(pose.yaw);
    return {c * r.x - s * r.y + pose.x, s * r.x + c * r.y + pose.y};
}

// lround takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3, where a plain cast
// would cut toward zero.
cv::Point GlobeRound(float x, float y) { return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))}; }

// Reads the tensor as consecutive records of c*h*w values whose first two are x and y. Records
// shorter than two values cannot hold a point, so nothing is drawn for them.
void DrawKeypoints(XFEAT_API::ShadowTensor const& t, cv::Mat& image, cv::Scalar const& colour) {
    long long const p = static_cast<long long>(t.c) * t.h * t.w;
    if (image.empty() || p < 2) {
        return;
    }
    // A batch extent below 1 is taken as not given, and the count then comes from the data length:
    // 10 values at 2 per record make 5 points.
    long long const count = t.b >= 1 ? t.b : static_cast<long long>(t.data.size()) / p;
    for (long long i = 0; i < count; ++i) {
        // Guards against a batch extent that claims more records than data holds; drawing stops at
        // the first record without a full x and y.
        if (i * p + 1 >= static_cast<long long>(t.data.size())) {
            break;
        }
        float const x = t.data[i * p];
        float const y = t.data[i * p + 1];
        // Points outside the picture are left out, and so are NaN coordinates, for which each of
        // these comparisons is false.
        if (x >= 0 && y >= 0 && x < image.cols && y < image.rows) {
            cv::circle(image, GlobeRound(x, y), 3, colour, cv::FILLED, cv::LINE_8);
        }
    }
}

// One matched pair that has key points on both sides. The pixel positions feed pairs.jpg and the
// world positions feed world.jpg; 1 stands for img1 and 2 for img2.
struct ProjectedPair {
    cv::Point2f px1;
    cv::Point2f px2;
    cv::Point2f world1;
    cv::Point2f world2;
};

// Checks settings, camera and pictures before the model is loaded, and opens the log only after
// matching. An early failure therefore leaves output_dir untouched. Every failure returns 1.
int Run(std::string const& path) {
    Settings const settings = ReadSettings(path);
    std::string const img1 = GetString(settings, "img1", "");
    std::string const img2 = GetString(settings, "img2", "");
    std::string const cameraJson = GetString(settings, "camera_json", "");
    std::string const outputDir = GetString(settings, "output_dir", "./xfeat_demo_out");
    bool ok = true;
    int const resizeW = GetInt(settings, "resize_w", 480, ok);
    int const resizeH = GetInt(settings, "resize_h", 384, ok);
    yqkeyspot::XfeatCompareConfig config;
    config.similarity_threshold = GetFloat(settings, "similarity_threshold", 0.8f, ok);
    config.ratio = GetFloat(settings, "ratio", 0.9f, ok);
    config.use_cosine = GetBool(settings, "use_cosine", true);
    config.cross_check = GetBool(settings, "cross_check", false);
    int const topK = GetInt(settings, "match_topk", 512, ok);
    Pose2D const pose1{GetFloat(settings, "pose1_x", 0, ok), GetFloat(settings, "pose1_y", 0, ok),
                       GetFloat(settings, "pose1_yaw", 0, ok)};
    Pose2D const pose2{GetFloat(settings, "pose2_x", 0, ok), GetFloat(settings, "pose2_y", 0, ok),
                       GetFloat(settings, "pose2_yaw", 0, ok)};
    float const cameraHeight = GetFloat(settings, "camera_height", 0, ok);
    float const worldZ = GetFloat(settings, "world_z", 0, ok);
    float const camZ1 = GetFloat(settings, "cam_z1", 0, ok);
    float const camZ2 = GetFloat(settings, "cam_z2", 0, ok);
    // Tested only after the last read, so a single run names all unreadable numbers instead of one
    // at a time.
    if (!ok) {
        return 1;
    }
    if (!yqkeyspot::CheckToolImageSize("resize_w/resize_h", resizeW, resizeH)) {
        return 1;
    }
    if (img1.empty() || img2.empty()) {
        std::cerr << "img1/img2 not set in config\n";
        return 1;
    }
    if (cameraJson.empty()) {
        std::cerr << "camera_json not set in config\n";
        return 1;
    }
    CameraParams camera;
    bool opened = false;
    if (!ReadCamera(cameraJson, camera, opened)) {
        if (!opened) {
            std::cerr << "failed to load camera_json\n";
        }
        return 1;
    }
    cv::Mat const raw1 = cv::imread(img1, cv::IMREAD_COLOR);
    cv::Mat const raw2 = cv::imread(img2, cv::IMREAD_COLOR);
    if (raw1.empty() || raw2.empty()) {
        std::cerr << "failed to load images\n";
        return 1;
    }
    // A cv::Mat copy shares its pixels. The clones keep the raw pictures independent of the
    // preprocessing, because they are written out later as img1_raw.jpg and img2_raw.jpg.
    cv::Mat proc1 = raw1.clone();
    cv::Mat proc2 = raw2.clone();
    if (!PreprocessImage(proc1, camera, resizeW, resizeH) || !PreprocessImage(proc2, camera, resizeW, resizeH)) {
        return 1;
    }
    std::cerr << yqkeyspot::DescriptorStandInLine("globepair");
    XFEAT_API::XfeatHandle const handle = XFEAT_API::init("../xfeat_weight", "../xfeat_weight");
    if (!handle) {
        std::cerr << "failed to init xfeat\n";
        return 1;
    }
    auto const feat1 = XFEAT_API::getFeat(handle, proc1);
    // The second extraction runs only if the first gave a record; a failure of either ends in the
    // one message below.
    auto const feat2 = feat1 ? XFEAT_API::getFeat(handle, proc2) : nullptr;
    if (!feat1 || !feat2) {
        std::cerr << "failed to extract features\n";
        return 1;
    }
    yqkeyspot::XfeatCompareResult const result = yqkeyspot::XfeatComparer(config).Compare(*feat1, *feat2);
    std::vector<yqkeyspot::XfeatMatchPair> sorted = result.matches;
    bool const cosine = config.use_cosine;
    // The direction follows the score's meaning: similarity sorts downwards, distance upwards.
    // Being stable, the sort leaves equal scores in the increasing idx1 order that Compare
    // delivers, so the cut at match_topk is repeatable.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [cosine](auto const& a, auto const& b) { return cosine ? a.score > b.score : a.score < b.score; });
    // A positive cam_z is used as the depth directly. The default 0, like any negative value,
    // counts as not set and selects world_z minus camera_height.
    float const z1 = camZ1 > 0 ? camZ1 : worldZ - cameraHeight;
    float const z2 = camZ2 > 0 ? camZ2 : worldZ - cameraHeight;

    std::error_code ec;
    // The error_code overload does not throw. Its result is not tested because a folder that could
    // not be made shows itself when the log fails to open.
    std::filesystem::create_directories(outputDir, ec);
    std::string const logPath = outputDir + "/match_log.txt";
    std::ofstream log(logPath, std::ios::trunc);
    if (!log) {
        std::cerr << "failed to open log output\n";
        return 1;
    }
    log << "match_count=" << result.match_count << " avg_score=" << result.avg_score << "\n";
    log << "pose1=(" << pose1.x << "," << pose1.y << "," << pose1.yaw << ")\n";
    log << "pose2=(" << pose2.x << "," << pose2.y << "," << pose2.yaw << ")\n";
    log << "cam_z1=" << z1 << " cam_z2=" << z2 << " camera_height=" << cameraHeight << "\n";

    double const fx = camera.camera_matrix.at<double>(0, 0);
    double const fy = camera.camera_matrix.at<double>(1, 1);
    double const cx = camera.camera_matrix.at<double>(0, 2);
    double const cy = camera.camera_matrix.at<double>(1, 2);
    // Inverse pinhole projection at a given depth. With cx 240, fx 200 and z 2, the column u = 340
    // gives x = (340 - 240) / 200 * 2 = 1. All key points of one picture share one depth, so the
    // points are taken to lie in one plane.
    auto const toCamera = [&](float u, float v, float z) {
        return cv::Point3f(static_cast<float>((u - cx) / fx * z), static_cast<float>((v - cy) / fy * z), z);
    };
    std::vector<ProjectedPair> projected;
    // k is the rank in score order. A pair skipped below still uses up its rank, so the log can
    // show gaps in pair= and hold fewer than match_topk lines. A match_topk of 0 or less projects
    // nothing.
    for (int k = 0; k < topK && k < static_cast<int>(sorted.size()); ++k) {
        auto const& m = sorted[k];
        float x1 = 0;
        float y1 = 0;
        float x2 = 0;
        float y2 = 0;
        if (!yqkeyspot::GetKeypoint(feat1->keyPoints, m.idx1, x1, y1) ||
            !yqkeyspot::GetKeypoint(feat2->keyPoints, m.idx2, x2, y2)) {
            continue;
        }
        cv::Point3f const cam1 = toCamera(x1, y1, z1);
        cv::Point3f const cam2 = toCamera(x2, y2, z2);
        cv::Point3f const robot1 = CameraToRobot(cam1, camera.rotation, camera.translation);
        cv::Point3f const robot2 = CameraToRobot(cam2, camera.rotation, camera.translation);
        cv::Point2f const world1 = RobotToWorldXY(robot1, pose1);
        cv::Point2f const world2 = RobotToWorldXY(robot2, pose2);
        projected.push_back({{x1, y1}, {x2, y2}, world1, world2});
        log << "pair=" << k << " idx1=" << m.idx1 << " idx2=" << m.idx2 << " score=" << m.score << " px1=(" << x1 << ","
            << y1 << ")"
            << " px2=(" << x2 << "," << y2 << ")"
            << " cam1=(" << cam1.x << "," << cam1.y << "," << cam1.z << ")"
            << " cam2=(" << cam2.x << "," << cam2.y << "," << cam2.z << ")"
            << " robot1=(" << robot1.x << "," << robot1.y << "," << robot1.z << ")"
            << " robot2=(" << robot2.x << "," << robot2.y << "," << robot2.z << ")"
            << " world1=(" << world1.x << "," << world1.y << ")"
            << " world2=(" << world2.x << "," << world2.y << ")"
            << " pose1=(" << pose1.x << "," << pose1.y << "," << pose1.yaw << ")"
            << " pose2=(" << pose2.x << "," << pose2.y << "," << pose2.yaw << ")\n";
    }
    // Closing flushes the buffered text, so the state must be tested after it; a full disk may
    // show up only at this moment.
    log.close();
    if (!log) {
        std::cerr << "write failed: " << logPath << "\n";
        return 1;
    }

    // Drawn on clones so that img1_proc.jpg and img2_proc.jpg stay free of markers.
    cv::Mat kp1 = proc1.clone();
    cv::Mat kp2 = proc2.clone();
    DrawKeypoints(feat1->keyPoints, kp1, cv::Scalar(0, 220, 0));
    DrawKeypoints(feat2->keyPoints, kp2, cv::Scalar(0, 0, 220));
    cv::Mat pairs;
    // hconcat needs equal heights and types, which holds because both pictures went through
    // PreprocessImage with the same size.
    cv::hconcat(kp1, kp2, pairs);
    for (auto const& p : projected) {
        // The second picture begins at column kp1.cols of the joined one: with a width of 480, a
        // key point at x = 100 in img2 is drawn at x = 580.
        cv::line(pairs, GlobeRound(p.px1.x, p.px1.y), GlobeRound(p.px2.x, p.px2.y) + cv::Point(kp1.cols, 0),
                 cv::Scalar(0, 255, 255), 1, cv::LINE_8);
    }
    std::vector<std::pair<std::string, cv::Mat>> pictures = {
        {"img1_raw.jpg", raw1}, {"img2_raw.jpg", raw2}, {"img1_proc.jpg", proc1}, {"img2_proc.jpg", proc2},
        {"img1_kp.jpg", kp1},   {"img2_kp.jpg", kp2},   {"pairs.jpg", pairs},
    };
    if (!projected.empty()) {
        cv::Mat world(2000, 2000, CV_8UC3, cv::Scalar(20, 20, 20));
        cv::line(world, {0, 1000}, {2000, 1000}, cv::Scalar(80, 80, 80), 1, cv::LINE_8);
        cv::line(world, {1000, 0}, {1000, 2000}, cv::Scalar(80, 80, 80), 1, cv::LINE_8);
        // Both ends of a pair are mapped with the position of pose1 as reference point, so they
        // share one frame and the line between them shows how far the two projections disagree.
        auto const at = [&pose1](cv::Point2f const& w) {
            return yqkeyspot::WorldPicturePixel(w, cv::Point2f(pose1.x, pose1.y));
        };
        for (auto const& p : projected) {
            // The line goes first so that the two dots are painted over its ends and stay visible.
            cv::line(world, at(p.world1), at(p.world2), cv::Scalar(0, 255, 255), 1, cv::LINE_8);
            cv::circle(world, at(p.world1), 3, cv::Scalar(0, 220, 0), cv::FILLED, cv::LINE_8);
            cv::circle(world, at(p.world2), 3, cv::Scalar(0, 0, 220), cv::FILLED, cv::LINE_8);
        }
        int const font = cv::FONT_HERSHEY_SIMPLEX;
        cv::putText(world, "world XY", {10, 24}, font, 0.5, cv::Scalar(200, 200, 200), 1, cv::LINE_8);
        cv::putText(world, "img1/runtime: green", {10, 48}, font, 0.5, cv::Scalar(0, 220, 0), 1, cv::LINE_8);
        cv::putText(world, "img2/map: red", {10, 72}, font, 0.5, cv::Scalar(0, 0, 220), 1, cv::LINE_8);
        cv::putText(world, "match line: yellow", {10, 96}, font, 0.5, cv::Scalar(0, 255, 255), 1, cv::LINE_8);
        pictures.emplace_back("world.jpg", world);
    }
    // Stops at the first picture that cannot be written; the log and the pictures written before
    // it remain in the folder.
    for (auto const& [name, picture] : pictures) {
        std::string const file = outputDir + "/" + name;
        if (!yqkeyspot::WriteToolImage(file, picture)) {
            std::cerr << "write failed: " << file << "\n";
            return 1;
        }
    }
    std::cout << "Saved outputs to " << outputDir << "\n";
    return 0;
}

void PrintGlobepairHelp() {
    std::cout << "Usage: globepair <config.txt>\n\n"
              << "Compares the features of img1 (run-time) and img2 (map) of a key=value settings file, projects\n"
              << "the best pairs into the world plane and writes match_log.txt and pictures into output_dir.\n"
              << "The descriptor model folder is ../xfeat_weight. Exit status 0 after a complete run, 1 on any\n"
              << "failure.\n"
              << "\n"
              << yqkeyspot::DescriptorStandInLine("globepair");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage: globepair <config.txt>\n";
        return 1;
    }
    // Only the first argument is looked at, and further ones are ignored. The help words are
    // tested before it is taken as a settings path.
    std::string const arg = argv[1];
    if (arg == "--help" || arg == "-h") {
        PrintGlobepairHelp();
        return 0;
    }
    return Run(arg);
}
