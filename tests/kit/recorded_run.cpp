/*
 * Turns a simulated or logged drive into a session folder on disk and hands back the true poses
 * and odometry it was made from. Both run makers write the map first, then open a
 * RecordedRunWriter on run/, put down the camera line, append the records one by one and save the
 * start pose last. Entry i of truth and odometry belongs to line i of 0.json, and
 * writeCeilingPictures counts on that order when it numbers its pictures.
 */
#include "kit/recorded_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "kit/tag_recording.h"

namespace testkit {

namespace {

// Makes each parent in turn, since mkdir adds one level only: "/tmp/a/b" gives "/tmp", "/tmp/a",
// then the whole path. The search starts at 1 to skip a leading '/'. Results are ignored because a
// folder that exists already is fine.
void makeRunFolders(std::string const& path) {
    for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1))
        ::mkdir(path.substr(0, cut).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

// Shortest text that reads back as the same double: "%.*g" with the fewest digits that does. No text
// of fewer significant digits than the shortest round trip (std::to_chars) reads back, so the search
// starts there.
std::string runNumber(double v) {
    char text[32];
    int shortest = 0;
    // Scientific form keeps leading and trailing zeros out of the digit count: 0.025 is written
    // "2.5e-02", so the count before the 'e' is 2. to_chars adds no terminating zero, hence the
    // loop's bound at written.ptr.
    auto const written = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific);
    if (written.ec == std::errc()) {
        for (char const* c = text; c != written.ptr && *c != 'e'; ++c) shortest += (*c >= '0' && *c <= '9') ? 1 : 0;
    }
    // At least 1, as text such as "inf" holds no digits. 17 significant digits are enough for
    // every finite double, so the search can end there.
    for (int digits = std::max(1, std::min(shortest, 17)); digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::stod(text) == v) break;
    }
    return text;
}

}  // namespace

std::string sessionRecordLine(SessionRecord const& r) {
    std::ostringstream out;
    out << "{\"image\":{\"idx\":" << r.idx << ",\"timestamp\":" << r.stamp << "},\"laser\":{\"data\":[";
    // Points are flattened into x,y pairs with a comma before all but the first: (1,2) and (3,4)
    // become [1,2,3,4]. An empty scan leaves an empty list, which is still valid JSON.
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

// The final '/' is cut off for the folder calls but kept in work_dir_, because file names are
// appended to it directly. Without it the last letter of the folder name would be lost.
RecordedRunWriter::RecordedRunWriter(std::string work_dir) : work_dir_(std::move(work_dir)) {
    makeRunFolders(work_dir_.substr(0, work_dir_.size() - 1));
}

std::string RecordedRunWriter::writeMap(OccupancyGrid const& grid, std::string const& folder, std::string const& name) {
    makeRunFolders(folder);
    // The session export's origin is the outer corner of the lower left cell, half a cell out from the
    // cell's centre where the grid's own origin lies.
    OccupancyGrid exported = grid;
    // With cells of 0.05 m, an origin of 0 becomes -0.025. The shift is made on a copy, so the
    // caller's grid keeps its centre-based origin.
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
    // The temporary writer lives for this statement only: constructing it does the work, and no
    // picture or pose is added through it.
    RecordingWriter(work_dir_.substr(0, work_dir_.size() - 1), camera_line);
}

bool RecordedRunWriter::add(SessionRecord const& r) { return addLine(sessionRecordLine(r)); }

bool RecordedRunWriter::addLine(std::string const& line) {
    // Opened for appending on each call and closed on return, so every line is in the file before
    // the next is added. Nothing here empties 0.json: a second run in the same folder would follow
    // the first one's records.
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
    // Must hold one pose per truth pose, as the loop below reads both with the same index.
    run.odom = odometryFor(truth, errors);
    SimLidar sim(world, lidar);
    for (size_t i = 0; i < truth.size(); ++i) {
        SessionRecord r;
        // Record 0 gets stamp 1000 and image number 1, record 5 gets 1500 and 6. The start pose's
        // stamp of 999 thus comes before every record.
        r.stamp = 1000 + 100 * static_cast<int64_t>(i);
        r.idx = static_cast<int>(i) + 1;
        r.odom = run.odom[i];
        r.scan = sim.scan(truth[i], static_cast<uint64_t>(r.stamp)).points_robot;
        writer.add(r);
    }
    if (!truth.empty()) RecordedRunWriter::writeStartPose(run.start_pose_path, 999, truth.front());
    return run;
}

namespace {

// The pose a fraction f in [0, 1] of the way from a to b, driving forward: the cubic curve through both
// positions that leaves a along its heading and reaches b along its heading (tangents of the chord's
// length), heading along the curve. A straight line with the heading turned evenly where the chord is
// short or either heading points away from it (a turn on the spot, a reverse).
Pose2 carmenBetween(Pose2 const& a, Pose2 const& b, double f) {
    double const dx = b.x - a.x, dy = b.y - a.y;
    double const chord = std::hypot(dx, dy);
    double const ca = std::cos(a.theta), sa = std::sin(a.theta), cb = std::cos(b.theta), sb = std::sin(b.theta);
    // The two dot products are positive only when the heading lies within 90 degrees of the chord.
    // In the straight case the heading turns the short way round: from 3.0 to -3.0 rad it turns by
    // about +0.28, not by -6.
    if (chord < 0.05 || ca * dx + sa * dy <= 0.0 || cb * dx + sb * dy <= 0.0)
        return {a.x + f * dx, a.y + f * dy, wrapAngle(a.theta + f * wrapAngle(b.theta - a.theta))};
    double const f2 = f * f, f3 = f2 * f;
    // Cubic Hermite weights, with their derivatives by f on the next line. From (0,0) heading 0 to
    // (1,1) heading 90 degrees, f = 0.5 gives about (0.68, 0.32) heading 45 degrees, where a
    // straight line would pass (0.5, 0.5).
    double const h00 = 2 * f3 - 3 * f2 + 1, h10 = f3 - 2 * f2 + f, h01 = -2 * f3 + 3 * f2, h11 = f3 - f2;
    double const d00 = 6 * f2 - 6 * f, d10 = 3 * f2 - 4 * f + 1, d01 = -6 * f2 + 6 * f, d11 = 3 * f2 - 2 * f;
    Pose2 p;
    p.x = h00 * a.x + h10 * chord * ca + h01 * b.x + h11 * chord * cb;
    p.y = h00 * a.y + h10 * chord * sa + h01 * b.y + h11 * chord * sb;
    // Direction of the curve's derivative; atan2 needs only the ratio, so the derivative's length
    // does not matter.
    p.theta = std::atan2(d00 * a.y + d10 * chord * sa + d01 * b.y + d11 * chord * sb,
                         d00 * a.x + d10 * chord * ca + d01 * b.x + d11 * chord * cb);
    return p;
}

}  // namespace

RecordedRun writeCarmenRun(std::string const& root, CarmenLog const& log, SparseNoise const& noise,
                           int records_between) {
    RecordedRun run;
    run.work_dir = root + "/run/";
    run.start_pose_path = root + "/map_pose.txt";
    SparseRun const sparse = makeSparseRun(log, noise);
    run.map_prefix = RecordedRunWriter::writeMap(buildReferenceMap(sparse.map_log), root + "/maps", "session");
    RecordedRunWriter writer(run.work_dir);
    writer.writeCameraLine(sampleCameraLine());
    int const between = std::max(0, records_between);
    // Stamp and image number come from the size of run.truth, so they must be taken before the
    // push_back below. Every record goes through here, which keeps the numbering free of gaps
    // across scans and in-between records.
    auto const record = [&](Pose2 const& truth, Pose2 const& odom, std::vector<Vec2> const& points) {
        SessionRecord r;
        r.stamp = 1000 + 100 * static_cast<int64_t>(run.truth.size());
        r.idx = static_cast<int>(run.truth.size()) + 1;
        r.odom = odom;
        r.scan = points;
        run.truth.push_back(truth);
        run.odom.push_back(odom);
        writer.add(r);
    };
    for (size_t j = 0; j < sparse.run.size(); ++j) {
        CarmenScan const& scan = log.scans[sparse.run[j]];
        // The first scan has no predecessor, so n scans give n + (n - 1) * between records: 3
        // scans with 2 between make 7, stamped 1000 to 1600.
        if (j > 0) {
            Pose2 const& from = log.scans[sparse.run[j - 1]].pose;
            for (int k = 1; k <= between; ++k) {
                // With 2 between, f is 1/3 and 2/3; the ends 0 and 1 are the scans' own records.
                // Truth and odometry are each interpolated along their own track, so the
                // odometry's error carries on through the added records.
                double const f = static_cast<double>(k) / (between + 1);
                record(carmenBetween(from, scan.pose, f), carmenBetween(sparse.odom[j - 1], sparse.odom[j], f), {});
            }
        }
        record(scan.pose, sparse.odom[j], scan.points);
    }
    if (!run.truth.empty()) RecordedRunWriter::writeStartPose(run.start_pose_path, 999, run.truth.front());
    return run;
}

bool writeCeilingPictures(RecordedRun const& run, TagCeiling const& ceiling, CeilingLook look) {
    // Only this last level is created and imwrite makes no folders, so the run's work folder must
    // exist already.
    std::string const folder = run.work_dir + "images/";
    ::mkdir(folder.c_str(), 0755);
    std::vector<cv::Point2d> const lamps = look.lights;
    for (size_t i = 0; i < run.truth.size(); ++i) {
        Pose2 const& p = run.truth[i];
        // Back to the caller's lamps for each picture, otherwise the lamps added for earlier poses
        // would pile up. A pose at (2.4, -1.6) adds one at (2, -2).
        look.lights = lamps;
        look.lights.emplace_back(std::round(p.x), std::round(p.y));
        cv::Mat const picture = ceiling.ceilingPicture(p.x, p.y, p.theta, look, static_cast<uint32_t>(i));
        if (!cv::imwrite(folder + std::to_string(i + 1) + ".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 95}))
            return false;
    }
    return true;
}

}  // namespace testkit
