// The map angle: track, straight stretches, yaw table, offset search and the zones of "top_angle.json".
#include "sceneforge/MapAngle.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>

#include <nlohmann/json.hpp>

#include "sceneforge/AngleImage.h"
#include "yqCommon/JsonText.h"
#include "yqMap/AtomicFile.h"

namespace sceneforge {

namespace {

// Measures the direction in the map of the edges seen in the upward camera's images and stores it
// in the zone file. ProcessMapAngle drives the work: readTrack turns the pose log into records,
// straightSegments picks the runs whose headings count, AngleImage supplies angles by image
// number, and find_best_yaw_compensation fits one offset between the two tables. Angles are
// compared folded into a quarter turn, because edges at right angles to each other look alike.
// setZoneAngles edits the JSON text in memory, and the file is replaced only after the earlier
// steps have succeeded.
constexpr float kMapAngleQuarterPi = static_cast<float>(3.14159265358979323846 / 4.0);
constexpr float kMapAngleHalfPi = static_cast<float>(3.14159265358979323846 / 2.0);
constexpr double kMapAnglePi = 3.14159265358979323846;

// Degrees wrapped into (-180, 180] by whole turns, in single precision as the track test does it.
float mapAngleWrapDegrees(float d) {
    while (d > 180.0f) d -= 360.0f;
    while (d < -180.0f) d += 360.0f;
    return d;
}

}  // namespace

float normalize_to_45_degrees_rad(float angle) {
    // fmod keeps the sign of its first argument, so a negative remainder needs one more quarter
    // turn. For 1.0 the sum 1.785 leaves 0.215, and taking off 0.785 gives -0.571; for -1.0 the
    // remainder is -0.215, and the added quarter turn leads to 0.571.
    float const a = std::fmod(angle + kMapAngleQuarterPi, kMapAngleHalfPi);
    return a < 0.0f ? a + kMapAngleHalfPi - kMapAngleQuarterPi : a - kMapAngleQuarterPi;
}

// Coordinates absent from a short point count as 0, so the result has three values whatever the
// input's length. The matrix's last row keeps q[3] at 1, so the final division changes nothing.
// The point (1, 0, 0) turned by π/2 and moved by (2, 3) lands at (2, 4, 0), up to rounding.
std::vector<float> transform_point(std::vector<float> const& point, double angle, double tx, double ty) {
    double const c = std::cos(angle);
    double const s = std::sin(angle);
    double const m[4][4] = {{c, -s, 0, tx}, {s, c, 0, ty}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double const p[4] = {point.size() > 0 ? point[0] : 0.0f, point.size() > 1 ? point[1] : 0.0f,
                         point.size() > 2 ? point[2] : 0.0f, 1.0};
    double q[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) q[r] += m[r][k] * p[k];
    }
    return {static_cast<float>(q[0] / q[3]), static_cast<float>(q[1] / q[3]), static_cast<float>(q[2] / q[3])};
}

std::vector<int32_t> generate_uniform_sample(int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(i);
    return out;
}

std::vector<std::pair<int, int>> straightSegments(std::vector<PointXYY> const& track) {
    std::vector<std::pair<int, int>> kept;
    int const n = static_cast<int>(track.size());
    if (n < 5) return kept;
    int s = 0;
    bool continued = false;
    // s is the first record of the current run, and the line from s to s + 1 sets its direction.
    // At i = 1 that line is compared with itself and fits. After a break the run restarts at i -
    // 1, so the next i is s + 2; s + 1 never passes i and stays inside the track.
    for (int i = 1; i < n; ++i) {
        PointXYY const& start = track[static_cast<std::size_t>(s)];
        PointXYY const& next = track[static_cast<std::size_t>(s + 1)];
        PointXYY const& p = track[static_cast<std::size_t>(i)];
        float const to_i = std::atan2(p.y - start.y, p.x - start.x);
        float const to_next = std::atan2(next.y - start.y, next.x - start.x);
        float const h =
            mapAngleWrapDegrees(static_cast<float>(static_cast<double>((to_i - to_next) * 180.0f) / kMapAnglePi));
        bool keep_on = std::fabs(h) <= 1.0f;
        if (i > s + 1) keep_on = keep_on && std::fabs(mapAngleWrapDegrees(p.yaw - start.yaw)) <= 1.0f;
        if (keep_on) {
            continued = true;
            continue;
        }
        // Records s to i - 1 number i - s, so a difference above 4 means at least 5 records. With
        // s = 0, a break at i = 5 keeps (0, 4), while a break at i = 4 drops the run.
        if (continued && i - s > 4) kept.emplace_back(s, i - 1);
        s = i - 1;
        continued = false;
    }
    // The loop closes a run only at a break, so one that lasts to the end of the track is closed
    // here, with n in the place of the breaking index.
    if (continued && n - s > 4) kept.emplace_back(s, n - 1);
    return kept;
}

std::vector<float> yawCandidates() {
    std::vector<float> out;
    // Rounding adds up in c from step to step. Computing each value as start plus k times 0.001
    // would give slightly different candidates and could change the offset chosen.
    for (float c = -kMapAngleHalfPi; c <= kMapAngleHalfPi; c += 0.001f) out.push_back(c);
    return out;
}

float find_best_yaw_compensation(std::map<int32_t, double> const& current, std::map<int32_t, double> const& expected) {
    if (current.empty()) return 0.0f;
    std::vector<float> a;
    std::vector<float> b;
    for (auto const& entry : current) {
        auto const found = expected.find(entry.first);
        if (found == expected.end()) continue;
        // Folding both sides into [-π/4, π/4) keeps their difference between -π/2 and π/2, the
        // span the candidates cover. A current 0.3 and an expected 0.2 lead to an offset near
        // -0.1.
        a.push_back(normalize_to_45_degrees_rad(static_cast<float>(entry.second)));
        b.push_back(normalize_to_45_degrees_rad(static_cast<float>(found->second)));
    }
    for (std::size_t i = 0; i < a.size(); ++i)
        std::cout << "Index " << i << ": Current Yaw = " << a[i] << ", Expected Yaw = " << b[i] << std::endl;
    if (a.empty()) return 0.0f;
    float best = 0.0f;
    float smallest = std::numeric_limits<float>::max();
    for (float c : yawCandidates()) {
        float error = 0.0f;
        for (std::size_t i = 0; i < a.size(); ++i) error += std::fabs(b[i] - (c + a[i]));
        // A yaw that is not finite spoils the sum for each candidate; none is then taken and the
        // result stays 0.
        if (!std::isfinite(error)) continue;
        // Candidates rise, so the strict comparison keeps the first, and thus the smaller, of two
        // equal errors.
        if (error < smallest) {
            smallest = error;
            best = c;
        }
    }
    return best;
}

bool readTrack(std::string const& pose_log, std::vector<PointXYY>& track) {
    std::ifstream in(pose_log);
    if (!in) return false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Cutting from the first '{' to the last '}' drops whatever a log line carries before or
        // after its object.
        std::size_t const open = line.find('{');
        std::size_t const close = line.rfind('}');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            // Blank lines are skipped silently; other lines without an object are reported.
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                std::cout << "ProcessMapAngle: " << pose_log << " line " << number << " skipped: no JSON object"
                          << std::endl;
            continue;
        }
        nlohmann::json const object = common::parseJson(line.substr(open, close - open + 1), false);
        if (object.is_discarded() || !object.is_object()) {
            std::cout << "ProcessMapAngle: " << pose_log << " line " << number << " skipped: invalid JSON" << std::endl;
            continue;
        }
        auto const pose = object.find("pose");
        if (pose == object.end()) continue;  // the camera line and other lines that are no records
        bool numbers = pose->is_object();
        // Once one test fails, numbers stays false and the rest of the chain is not evaluated, so
        // at() is reached only for a key that exists; for an absent one it would throw.
        for (char const* key : {"x", "y", "yaw"}) numbers = numbers && pose->contains(key) && pose->at(key).is_number();
        if (!numbers) {
            std::cout << "ProcessMapAngle: " << pose_log << " line " << number
                      << " skipped: \"pose\" lacks the numbers \"x\", \"y\", \"yaw\"" << std::endl;
            continue;
        }
        PointXYY p;
        p.x = pose->at("x").get<float>();
        p.y = pose->at("y").get<float>();
        p.yaw = pose->at("yaw").get<float>();
        auto const img = object.find("img");
        if (img != object.end() && img->is_object()) {
            auto const idx = img->find("idx");
            // Without a whole-number index the image stays -1: the record still shapes the
            // straight stretches, but ProcessMapAngle takes no yaw from it.
            if (idx != img->end() && idx->is_number_integer()) p.image = idx->get<int32_t>();
        }
        track.push_back(p);
    }
    return true;
}

bool setZoneAngles(std::string& document_text, double angle, std::string* error) {
    nlohmann::json document = common::parseJson(document_text, false);
    if (document.is_discarded() || !document.is_object()) {
        if (error) *error = document.is_discarded() ? "no JSON" : "not a JSON object";
        return false;
    }
    nlohmann::json& zones = document["zones"];
    if (zones.is_object() || zones.is_array()) {
        for (auto& zone : zones) {
            // Indexing a null turns it into an object, while indexing a number or a text would
            // throw, so zones of other kinds keep their value.
            if (zone.is_object() || zone.is_null()) zone["angle"] = angle;
        }
    }
    // The caller's text is replaced only here, so a refused document leaves it as it was.
    document_text = common::dumpJson(document, 4);
    return true;
}

MapAngleResult ProcessMapAngle(MapAngleFiles const& files, std::shared_ptr<std::atomic<int>> progress) {
    std::cout << "ProcessMapAngle start" << std::endl;
    std::vector<PointXYY> track;
    std::string const pose_log = files.work_dir + "pose.log";
    if (!readTrack(pose_log, track)) {
        std::cout << "ProcessMapAngle: cannot open " << pose_log << std::endl;
        return MapAngleResult::Failed;
    }
    std::cout << "ProcessMapAngle read points:" << track.size() << std::endl;
    std::map<int32_t, double> yaws;
    for (auto const& segment : straightSegments(track)) {
        for (int j = segment.first; j <= segment.second; ++j) {
            PointXYY const& p = track[static_cast<std::size_t>(j)];
            // When several records name the same image, the last one wins; a record shared by two
            // neighbouring stretches is simply stored twice with the same yaw.
            if (p.image >= 0) yaws[p.image] = p.yaw;
        }
    }
    std::cout << "ProcessMapAngle extract lines:" << yaws.size() << std::endl;
    std::map<int32_t, double> const angles = AngleImage(std::move(progress)).getImageAngles(files.work_dir + "images");
    std::cout << "ProcessMapAngle get mid yaws:" << angles.size() << std::endl;
    // The top camera looks straight up with the picture's columns along the vehicle's x axis and its rows
    // along its y axis, so an edge running at map direction m shows at m - heading: the image angle turns
    // against the heading. The search fits expected = offset + heading; handed the negated image angles
    // (heading - m) it finds offset = -m, and the map angle -offset is the edges' direction m, whatever
    // heading the stretches ran at. Compared as measured, the fit would give 2 * heading - m, right only
    // where the stretches run at multiples of an eighth turn.
    std::map<int32_t, double> against_heading;
    for (auto const& entry : angles) against_heading.emplace(entry.first, -entry.second);
    bool common = false;
    // The search returns 0 when the tables share no key, which would look like a measured offset
    // of 0. This test tells the two apart before anything is written.
    for (auto const& entry : yaws) common = common || angles.count(entry.first) > 0;
    if (!common) {
        std::cout << "map angle not measured: no image angle at a straight stretch of the track; " << files.top_angle
                  << " left unchanged" << std::endl;
        return MapAngleResult::NotMeasured;
    }
    // With a heading of 0.3 and edges at 0.1 in the map, the image angle is -0.2 and its negation
    // 0.2. The search finds about 0.2 - 0.3 = -0.1, and the sign change gives the map angle 0.1.
    double const map_angle = -static_cast<double>(find_best_yaw_compensation(yaws, against_heading));
    std::cout << "best_angle: " << map_angle << std::endl;
    std::string text;
    if (!mapfiles::readWholeFile(files.top_angle, text)) {
        std::cout << "ProcessMapAngle: cannot read " << files.top_angle << std::endl;
        return MapAngleResult::Failed;
    }
    std::string error;
    if (!setZoneAngles(text, map_angle, &error)) {
        std::cout << "ProcessMapAngle: " << files.top_angle << " is " << error << std::endl;
        return MapAngleResult::Failed;
    }
    if (!mapfiles::writeFileAtomic(files.top_angle, text)) {
        std::cout << "ProcessMapAngle: cannot write " << files.top_angle << std::endl;
        return MapAngleResult::Failed;
    }
    return MapAngleResult::Written;
}

}  // namespace sceneforge
