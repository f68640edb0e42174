#include "kit/recorded_run.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "kit/tag_recording.h"

namespace testkit {

namespace {

void makeRunFolders(std::string const& path) {
    for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1))
        ::mkdir(path.substr(0, cut).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

// Shortest text that reads back as the same double.
std::string runNumber(double v) {
    char text[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::stod(text) == v) break;
    }
    return text;
}

}  // namespace

std::string sessionRecordLine(SessionRecord const& r) {
    std::ostringstream out;
    out << "{\"image\":{\"idx\":" << r.idx << ",\"timestamp\":" << r.stamp << "},\"laser\":{\"data\":[";
    for (size_t k = 0; k < r.scan.size(); ++k)
        out << (k ? "," : "") << runNumber(r.scan[k].x) << "," << runNumber(r.scan[k].y);
    out << "],\"timestamp\":" << r.stamp << "},\"odom\":{\"data\":[" << runNumber(r.odom.x) << ","
        << runNumber(r.odom.y) << "," << runNumber(r.odom.theta) << "],\"timestamp\":" << r.stamp << "}}";
    return out.str();
}

std::string sampleCameraLine() {
    return "2024-01-01 08:00:00.000 [CRITICAL] {\"top_cam_info\":{\"D\":[0,0,0,0,0],"
           "\"K\":[420,0,320,0,420,256,0,0,1],\"top_cam_ext\":[0,0,0.5,0,0,0]},"
           "\"top_cam_name\":{\"name\":\"FAKE_CAM_NAME\"}}";
}

RecordedRunWriter::RecordedRunWriter(std::string work_dir) : work_dir_(std::move(work_dir)) {
    makeRunFolders(work_dir_.substr(0, work_dir_.size() - 1));
}

std::string RecordedRunWriter::writeMap(OccupancyGrid const& grid, std::string const& folder, std::string const& name) {
    makeRunFolders(folder);
    // The session export's origin is the outer corner of the lower left cell, half a cell out from the
    // cell's centre where the grid's own origin lies.
    OccupancyGrid exported = grid;
    exported.origin_x -= 0.5 * grid.resolution;
    exported.origin_y -= 0.5 * grid.resolution;
    return writeGridPair(exported, folder, name) ? folder + "/" + name : std::string();
}

bool RecordedRunWriter::writeStartPose(std::string const& path, int64_t stamp, Pose2 const& pose) {
    std::ofstream out(path, std::ios::trunc);
    out << stamp << " " << runNumber(pose.x) << " " << runNumber(pose.y) << " 0 " << runNumber(pose.theta) << "\n";
    return static_cast<bool>(out);
}

void RecordedRunWriter::writeCameraLine(std::string const& camera_line) {
    RecordingWriter(work_dir_.substr(0, work_dir_.size() - 1), camera_line);
}

bool RecordedRunWriter::add(SessionRecord const& r) { return addLine(sessionRecordLine(r)); }

bool RecordedRunWriter::addLine(std::string const& line) {
    std::ofstream out(work_dir_ + "0.json", std::ios::app);
    out << line << "\n";
    return static_cast<bool>(out);
}

RecordedRun writeWorldRun(std::string const& root, World const& world, std::vector<Pose2> const& truth,
                          OdometryErrors const& errors, LidarConfig const& lidar) {
    RecordedRun run;
    run.work_dir = root + "/run/";
    run.start_pose_path = root + "/map_pose.txt";
    run.map_prefix = RecordedRunWriter::writeMap(renderOccupancy(world), root + "/maps", "session");
    RecordedRunWriter writer(run.work_dir);
    writer.writeCameraLine(sampleCameraLine());
    run.truth = truth;
    run.odom = odometryFor(truth, errors);
    SimLidar sim(world, lidar);
    for (size_t i = 0; i < truth.size(); ++i) {
        SessionRecord r;
        r.stamp = 1000 + 100 * static_cast<int64_t>(i);
        r.idx = static_cast<int>(i) + 1;
        r.odom = run.odom[i];
        r.scan = sim.scan(truth[i], static_cast<uint64_t>(r.stamp)).points_robot;
        writer.add(r);
    }
    if (!truth.empty()) RecordedRunWriter::writeStartPose(run.start_pose_path, 999, truth.front());
    return run;
}

RecordedRun writeCarmenRun(std::string const& root, CarmenLog const& log, SparseNoise const& noise) {
    RecordedRun run;
    run.work_dir = root + "/run/";
    run.start_pose_path = root + "/map_pose.txt";
    SparseRun const sparse = makeSparseRun(log, noise);
    run.map_prefix = RecordedRunWriter::writeMap(buildReferenceMap(sparse.map_log), root + "/maps", "session");
    RecordedRunWriter writer(run.work_dir);
    writer.writeCameraLine(sampleCameraLine());
    run.odom = sparse.odom;
    for (size_t j = 0; j < sparse.run.size(); ++j) {
        CarmenScan const& scan = log.scans[sparse.run[j]];
        run.truth.push_back(scan.pose);
        SessionRecord r;
        r.stamp = 1000 + 100 * static_cast<int64_t>(j);
        r.idx = static_cast<int>(j) + 1;
        r.odom = sparse.odom[j];
        r.scan = scan.points;
        writer.add(r);
    }
    if (!run.truth.empty()) RecordedRunWriter::writeStartPose(run.start_pose_path, 999, run.truth.front());
    return run;
}

bool writeCeilingPictures(RecordedRun const& run, TagCeiling const& ceiling, CeilingLook look) {
    std::string const folder = run.work_dir + "images/";
    ::mkdir(folder.c_str(), 0755);
    std::vector<cv::Point2d> const lamps = look.lights;
    for (size_t i = 0; i < run.truth.size(); ++i) {
        Pose2 const& p = run.truth[i];
        look.lights = lamps;
        look.lights.emplace_back(std::round(p.x), std::round(p.y));
        cv::Mat const picture = ceiling.ceilingPicture(p.x, p.y, p.theta, look, static_cast<uint32_t>(i));
        if (!cv::imwrite(folder + std::to_string(i + 1) + ".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 95}))
            return false;
    }
    return true;
}

}  // namespace testkit
